#!/bin/bash
# What a screen reader meets: the real window program under Xvfb, on its own session bus and the
# accessibility bus (AT-SPI), with every window opened; atspi_walk.py walks each window's
# accessible tree and fails on a control that takes the focus without a name, a field named by its
# frame's caption, a top-level window with the role "filler", and the other faults it lists.
# The tree is kept in BUILD_DIR/accessibility-tree.txt.
#   bash accessibility.sh HUMTONE SOURCE_DIR BUILD_DIR
# Exit 77 (skipped) when a tool is missing (scripts/deps.sh test installs them all).
set -uo pipefail
humtone=$(realpath "$1")
source_dir=$(realpath "$2")
build_dir=$(realpath "$3")
python=/usr/bin/python3  # the system's, which has the GObject bindings
launcher=/usr/libexec/at-spi-bus-launcher

for tool in Xvfb dbus-daemon "$launcher" "$python"; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed (scripts/deps.sh test)"; exit 77; }
done
"$python" -c 'import gi; gi.require_version("Atspi", "2.0"); from gi.repository import Atspi' 2>/dev/null ||
  { echo "SKIP: no AT-SPI bindings for Python (gir1.2-atspi-2.0, python3-gi)"; exit 77; }

work=$(mktemp -d)
# shellcheck source-path=SCRIPTDIR source=../support/e2e_lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/../support/e2e_lib.sh"
pids=()
groups=()
cleanup() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  for p in "${groups[@]}"; do kill -- "-$p" 2>/dev/null; done
  [ -n "${bus_pid:-}" ] && kill "$bus_pid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work" || exit 1  # no calibrate.ini here: the report says the default clock
unset HUMTONE_SPEAKER AT_SPI_BUS_ADDRESS WAYLAND_DISPLAY

# -noreset: the accessibility bus's launcher is an X client too, and the server's reset when the
# last client leaves is a step this test does not need to survive.
start_xvfb -noreset || { echo "FAIL: Xvfb did not start: $(cat "$work/xvfb.log")"; exit 1; }
export DISPLAY=$display

# A private session bus, and on it the accessibility bus's launcher; the registry is started by
# name on the accessibility bus when the first client asks for it.
{ read -r address; read -r bus_pid; } < <(dbus-daemon --session --fork --print-address=1 --print-pid=1)
export DBUS_SESSION_BUS_ADDRESS=$address
setsid "$launcher" --launch-immediately --a11y=1 >"$work/launcher.log" 2>&1 &
groups+=($!)

# The program finds the accessibility bus through the session bus: Qt 6.4 does not join it when
# AT_SPI_BUS_ADDRESS is set, and the offscreen platform exposes nothing.
QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 "$humtone" --speaker=silent >"$work/window.log" 2>&1 &
pids+=($!)

tree=$build_dir/accessibility-tree.txt
timeout 120 "$python" "$source_dir/tests/e2e/atspi_walk.py" "$tree"
status=$?
if [ "$status" -ne 0 ]; then
  echo "the program said:"
  cat "$work/window.log"
  kill -0 "$xvfb_pid" 2>/dev/null && echo "Xvfb (display $DISPLAY) still runs" || echo "Xvfb (display $DISPLAY) has ended"
  sed 's/^/  Xvfb: /' "$work/xvfb.log"
  sed 's/^/  bus launcher: /' "$work/launcher.log"
  [ -f "$tree" ] && { echo "the tree:"; cat "$tree"; }
  exit 1
fi
echo "accessibility: every window named and described as a screen reader needs"
