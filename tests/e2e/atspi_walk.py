#!/usr/bin/python3
"""Opens every window of a running Humtone over AT-SPI, as a screen reader user reaches them, then
walks each window's accessible tree, prints it and checks what a screen reader would say.

    atspi_walk.py TREE_FILE

The program must already run on the accessibility bus (tests/e2e/accessibility.sh starts it).
Buttons are pressed with their AT-SPI action: the slider from the main window, About, then from
About the hook-up window and the calibration report's message box, so that all five are open.
The tree goes to TREE_FILE, one line per node: role, name, description, the states that matter
and the labels it is labelled by. Each fault found is printed; the exit status is 1 when there
was one, 2 when a window did not open.

Faults:
  - a top-level window with the role "filler" (frame, dialog or alert expected);
  - a dialog or an alert that is not modal (every one of this program is);
  - a control that takes the focus with an empty name;
  - a control named by the caption of a frame (panel) around it;
  - a single-line field that no label names (labelled-by), or that a label names with another text;
  - a scroll bar that no label names;
  - a picture that takes the focus without a description.
"""
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

WAIT_S = 20
PROGRAM = "humtone"


def states(node):
    state_set = node.get_state_set()
    return {s for s in ("focusable", "modal", "multi-line", "editable", "showing")
            if state_set.contains(getattr(Atspi.StateType, s.upper().replace("-", "_")))}


def labelled_by(node):
    labels = []
    for relation in node.get_relation_set():
        if relation.get_relation_type() == Atspi.RelationType.LABELLED_BY:
            labels += [relation.get_target(i) for i in range(relation.get_n_targets())]
    return labels


def children(node):
    return [node.get_child_at_index(i) for i in range(node.get_child_count())]


def wait_for(what, find):
    deadline = time.monotonic() + WAIT_S
    while time.monotonic() < deadline:
        found = find()
        if found is not None:
            return found
        time.sleep(0.1)
    print(f"FAIL: {what} did not appear within {WAIT_S} s")
    sys.exit(2)


def program():
    desktop = Atspi.get_desktop(0)
    for app in children(desktop):
        if app is not None and app.get_name() == PROGRAM and app.get_child_count() > 0:
            return app
    return None


def window(app, title, roles):
    for top in children(app):
        if top.get_name() == title and top.get_role_name() in roles:
            return top
    return None


def find(node, role, name):
    if node.get_role_name() == role and node.get_name() == name:
        return node
    for child in children(node):
        found = find(child, role, name)
        if found is not None:
            return found
    return None


def press(parent, name):
    button = find(parent, "push button", name)
    if button is None:
        print(f"FAIL: no button '{name}' in '{parent.get_name()}'")
        sys.exit(2)
    # Qt posts the press, so a button that opens a modal window returns at once.
    button.do_action(0)


def message_box(app):
    for top in children(app):
        if find(top, "label", "Calibration value is 1193280") is not None:
            return top
    return None


def line(node, depth):
    shown = sorted(states(node) - {"showing"})
    labels = [f"labelled by '{label.get_name()}'" for label in labelled_by(node)
              if label.get_role_name() == "label"]
    text = f'{"  " * depth}{node.get_role_name()} "{node.get_name()}"'
    if node.get_description():
        text += f' — "{node.get_description()}"'
    if shown or labels:
        text += " [" + ", ".join(shown + labels) + "]"
    return text


def check(node, top, frames, faults):
    role, name, node_states = node.get_role_name(), node.get_name(), states(node)
    where = f"{top.get_name()}: {role} '{name}'"
    if "focusable" in node_states and "showing" in node_states:
        if not name:
            faults.append(f"{where} takes the focus and has no name")
        if name and name in frames:
            faults.append(f"{where} is named by the caption of its frame")
        if role == "image" and not node.get_description():
            faults.append(f"{where} is a picture without a description")
        labels = [label for label in labelled_by(node) if label.get_role_name() == "label"]
        if role == "text" and "multi-line" not in node_states:
            if not labels:
                faults.append(f"{where} is a field that no label names")
            elif all(label.get_name() != name for label in labels):
                faults.append(f"{where} is a field named otherwise than by its label")
        if role == "scroll bar" and not labels:
            faults.append(f"{where} is a scroll bar that no label names")
    if role == "panel" and name:
        frames = frames | {name}
    for child in children(node):
        check(child, top, frames, faults)


def dump(node, depth, out):
    out.append(line(node, depth))
    for child in children(node):
        dump(child, depth + 1, out)


def main():
    tree_file = sys.argv[1]
    Atspi.set_timeout(10000, 20000)
    app = wait_for("the program on the accessibility bus", program)
    tops = ("frame", "dialog", "alert", "filler")
    main_window = wait_for("the main window", lambda: window(app, "Humtone 1.0", tops))
    press(main_window, "Frequency Slider")
    wait_for("the slider window", lambda: window(app, "Frequency Slider", tops))
    press(main_window, "About...")
    about = wait_for("the About window", lambda: window(app, "About Humtone 1.0", tops))
    press(about, "Connection PC-speaker")
    wait_for("the hook-up window", lambda: window(app, "PC-speaker to Outside", tops))
    # A press reaches About past the modal hook-up window, so that every window is open at once.
    press(about, "Show Calibration Value")
    wait_for("the calibration report", lambda: message_box(app))

    faults, out = [], []
    for top in children(app):
        dump(top, 0, out)
        if top.get_role_name() not in ("frame", "dialog", "alert"):
            faults.append(f"window '{top.get_name()}' has the role {top.get_role_name()}")
        if top.get_role_name() in ("dialog", "alert") and "modal" not in states(top):
            faults.append(f"window '{top.get_name()}' ({top.get_role_name()}) is not modal")
        check(top, top, set(), faults)
    with open(tree_file, "w", encoding="utf-8") as f:
        f.write("\n".join(out) + "\n")
    print(f"{len(children(app))} windows, {len(out)} nodes; the tree is in {tree_file}")
    for fault in faults:
        print("FAIL:", fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
