#!/bin/bash
# The real window under Xvfb, on the trace device, with keys held on its buttons (xdotool):
# - it starts in a folder whose calibrate.ini is a FIFO and shows at once;
# - Play Sweep pressed thousands of times while sweeps run: they nest up to the limit only, the
#   window stays alive and answers (STOP SOUND, a preset), and the speaker ends silent;
# - SIGTERM ends it with 143.
#   bash held_key.sh HUMTONE SOURCE_DIR BUILD_DIR
# HUMTONE_SCREENSHOT=FILE keeps a picture of the window after the presses. Skips (77) when Xvfb or
# xdotool is missing: scripts/deps.sh test installs them. Stops every process it started, by id.
set -uo pipefail

humtone=$(realpath "$1")
work=$(mktemp -d)
pids=()
# shellcheck source-path=SCRIPTDIR source=../support/e2e_lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/../support/e2e_lib.sh"
# shellcheck disable=SC2317  # called by the trap
cleanup() {
  stop_started
  rm -rf "$work"
}
trap cleanup EXIT

need=()
need_commands Xvfb xdotool
skip_if_needed

readonly kMaxSweepDepth=64  # engine/module1.h
readonly presses=2400

# shellcheck disable=SC2119  # no options: the default screen
start_xvfb
DISPLAY=$display
export DISPLAY
wait_for_xdotool "$DISPLAY"

# The sweeps a trace shows: started (a first step of 1200 Hz, count 994 = 0x3e2), ended (the gate
# closed on port 0x61), and the most running at once. Prints "started ended deepest".
sweep_counts() {
  awk '
    function hex(text,  i, v) {
      v = 0
      for (i = 3; i <= length(text); ++i) v = v * 16 + index("0123456789abcdef", substr(tolower(text), i, 1)) - 1
      return v
    }
    $2 == "out" && $3 == "0x43" { low = -1; next }
    $2 == "out" && $3 == "0x42" {
      if (low < 0) { low = hex($4); next }
      if (low == 226 && hex($4) == 3 && ++started - ended > deepest) deepest = started - ended
      next
    }
    $2 == "out" && $3 == "0x61" && hex($4) % 4 == 0 { ++ended }
    END { printf "%d %d %d\n", started, ended, deepest }' "$1"
}
# Conditions for wait_until, which calls them (shellcheck does not see that).
# shellcheck disable=SC2317
all_sweeps_ended() {
  local started ended deepest
  read -r started ended deepest < <(sweep_counts "$trace")
  [ "$started" -gt 0 ] && [ "$ended" -ge "$started" ]
}
# shellcheck disable=SC2317
trace_has() { grep -q "$1" "$trace"; }
# shellcheck disable=SC2317
gate_closed_last() { grep ' out 0x61 ' "$trace" | tail -n 1 | grep -q ' 0x[0-9a-f]*[048c]$'; }
rss_kb() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status"; }

# Clicks the middle of a main-window button, given in twips as laid out in ui/main/form1_controls.h
# (frame left and top, then the button's left, top, width and height).
click_button() {
  local x=$((($1 + $3 + $5 / 2) / 15)) y=$((($2 + $4 + $6 / 2) / 15))
  xdotool mousemove --window "$window" "$x" "$y" click 1
}

trace=$work/window.trace
export XDG_RUNTIME_DIR=$work/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"
mkfifo "$work/calibrate.ini"
echo "== the window starts with calibrate.ini a FIFO"
(cd "$work" && exec env QT_QPA_PLATFORM=xcb "$humtone" --speaker=trace:"$trace" 2>"$work/window.err") &
player=$!
pids+=("$player")
window=
deadline=$((SECONDS + 20))
while [ -z "$window" ] && [ "$SECONDS" -lt "$deadline" ]; do
  window=$(xdotool search --onlyvisible --pid "$player" 2>/dev/null | head -n 1)
  [ -n "$window" ] || sleep 0.05
done
if [ -z "$window" ]; then
  fail "the window did not show within 20 s with calibrate.ini a FIFO"
  # What the window and the X server said, so that a failure elsewhere can be told from this one.
  if ! kill -0 "$player" 2>/dev/null; then
    wait "$player"
    echo "the window ended with status $?" >&2
  fi
  sed 's/^/  window: /' "$work/window.err" >&2
  sed 's/^/  Xvfb: /' "$work/xvfb.log" >&2
  kill -TERM "$player"
  for _ in $(seq 50); do kill -0 "$player" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$player" 2>/dev/null; then
    fail "SIGTERM did not end the program waiting at its start"
    kill -KILL "$player"
  fi
  exit 1
fi
xdotool windowfocus --sync "$window"

echo "== Play Sweep pressed $presses times while the sweeps run"
rss_before=$(rss_kb "$player")
# The first click starts a sweep and gives the button the focus; the keys then press it.
click_button 6480 0 480 2400 1455 375
xdotool key --window "$window" --repeat "$presses" --delay 2 space
kill -0 "$player" 2>/dev/null || fail "the window died during the presses"
rss_after=$(rss_kb "$player")
read -r started ended deepest < <(sweep_counts "$trace")
echo "sweeps started during the presses: $started, most running at once: $deepest (limit $kMaxSweepDepth)"
echo "resident memory: $rss_before kB before, $rss_after kB after"
if [ "$deepest" -gt "$kMaxSweepDepth" ]; then
  fail "$deepest sweeps ran at once, beyond the limit of $kMaxSweepDepth"
elif [ "$deepest" -lt "$kMaxSweepDepth" ]; then
  fail "the presses never reached the limit ($deepest at most)"
fi

echo "== the window answers: STOP SOUND ends every sweep, a preset sounds, STOP SOUND silences it"
xdotool key --window "$window" alt+s
wait_until 200 all_sweeps_ended || fail "STOP SOUND left sweeps running ($(sweep_counts "$trace"))"
gate_closed_last || fail "the speaker sounds after STOP SOUND"
# The preset 1000 (count 1193 = 0x4a9); Text1 holds 0, so it sounds until STOP SOUND.
click_button 0 0 1200 720 855 255
wait_until 200 trace_has ' out 0x42 0xa9' || fail "the preset 1000 programmed no tone"
wait_until 200 eval '! gate_closed_last' || fail "the preset 1000 did not open the gate"
xdotool key --window "$window" alt+s
wait_until 200 gate_closed_last || fail "STOP SOUND did not silence the preset"

echo "== a key held on About...: the modal window opens and closes again and again"
rss_before=$(rss_kb "$player")
click_button 0 0 7920 3720 975 375
# Its Exit button has the focus and closes it, giving the focus back to About...
xdotool key --repeat 400 --delay 4 space
kill -0 "$player" 2>/dev/null || fail "the window died while About... opened and closed"
rss_after=$(rss_kb "$player")
echo "resident memory: $rss_before kB before, $rss_after kB after"
# A window kept per opening would add far more than this.
[ $((rss_after - rss_before)) -lt 16384 ] || fail "memory grew by $((rss_after - rss_before)) kB"
# shellcheck disable=SC2317
about_shown() { [ -n "$(xdotool search --all --onlyvisible --pid "$player" --name '^About ' 2>/dev/null)" ]; }
# The presses may end with it open: Esc closes it.
about_shown && xdotool key Escape
wait_until 100 eval '! about_shown' || fail "About... stayed open"
xdotool key space
wait_until 100 about_shown || fail "the focus did not come back to About..."
xdotool key Escape
wait_until 100 eval '! about_shown' || fail "Esc did not close About..."

if [ -n "${HUMTONE_SCREENSHOT:-}" ] && command -v import >/dev/null; then
  import -window "$window" "$HUMTONE_SCREENSHOT" || fail "no screenshot"
fi

kill -TERM "$player"
wait "$player"
status=$?
[ "$status" -eq 143 ] || fail "SIGTERM ended the window with $status"
gate_closed_last || fail "the speaker was left sounding at the end"
if [ -s "$work/window.err" ]; then
  echo "standard error:"
  cat "$work/window.err"
fi

[ "$failed" -eq 0 ] && echo "PASS" || echo "FAILED"
exit "$failed"
