#!/bin/bash
# From a click (or a process start) to the first sample at the sink: the window's 1000 Hz preset while
# the output plays, as the first click after the window opened, and after the output has rested; then
# `humtone tone 1000 300` beside SoX's play and pw-play of a short WAV, each started the same way.
# Starts its own headless PipeWire with a null sink and its own Xvfb, records the sink's monitor with
# parec at 10 ms latency (see click_to_sound.py), and prints the median of COUNT of each. Stops what
# it started, by process id.
#   bash bench/click_to_sound.sh BUILD_DIR [COUNT]
set -uo pipefail
humtone=$(realpath "$1")/humtone
count=${2:-5}
here=$(dirname "$(realpath "$0")")
work=$(mktemp -d)
xvfb=
. "$here/../tests/support/null_sink.sh"
cleanup() {
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
  stop_server
  stop_session_bus
  rm -rf "$work"
}
trap cleanup EXIT
for c in pipewire wireplumber pipewire-pulse pactl parec Xvfb xdotool play pw-play sox; do
  command -v "$c" >/dev/null || { echo "missing $c (scripts/deps.sh test installs it)"; exit 1; }
done
start_null_sink_session || { echo "the sound server did not start"; exit 1; }
Xvfb -displayfd 3 -nolisten tcp -screen 0 1024x768x24 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
display=:$(cat "$work/display")
for _ in $(seq 100); do DISPLAY=$display xdotool getmouselocation >/dev/null 2>&1 && break; sleep 0.1; done
python=/usr/bin/python3
[ -x "$python" ] || python=python3
"$python" "$here/click_to_sound.py" "$humtone" "$work" "$display" "$count"
