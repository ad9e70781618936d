#!/bin/bash
# How soon a lost sound server is said: `humtone tone 1000 8000` and pw-play of an 8 s WAV, each
# playing on a headless PipeWire with a null sink when the server is stopped (SIGTERM) 1 s in. For
# each, the time from the stop to the first line on its standard error (pw-play: or to its end), the
# median of COUNT rounds, printed side by side. Stops what it started, by process id.
#   bash bench/server_loss.sh BUILD_DIR [COUNT]
set -uo pipefail
humtone=$(realpath "$1")/humtone
count=${2:-5}
here=$(dirname "$(realpath "$0")")
work=$(mktemp -d)
. "$here/../tests/support/null_sink.sh"
cleanup() {
  stop_server
  stop_session_bus
  rm -rf "$work"
}
trap cleanup EXIT
for c in pipewire wireplumber pipewire-pulse pactl pw-play; do
  command -v "$c" >/dev/null || { echo "missing $c (scripts/deps.sh test installs it)"; exit 1; }
done
null_sink_environment
start_session_bus
"$humtone" tone 1000 8000 --output="$work/tone.wav" || exit 1

now_ms() { echo $(($(date +%s%N) / 1000000)); }
# $1: the player's name, then its command line. Prints the ms from the stop to its first word.
one_round() {
  local name=$1 pid stopped_ms said_ms
  shift
  start_server || { echo "the sound server did not start" >&2; return 1; }
  sleep 0.5
  : >"$work/$name.err"
  "$@" 2>"$work/$name.err" >/dev/null &
  pid=$!
  sleep 1
  stopped_ms=$(now_ms)
  # The first of the server's processes is pipewire itself.
  kill "$(head -n 1 "$work/server.pids")"
  said_ms=
  for _ in $(seq 2000); do
    if [ -s "$work/$name.err" ] || ! kill -0 "$pid" 2>/dev/null; then said_ms=$(now_ms); break; fi
    sleep 0.002
  done
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  stop_server
  [ -n "$said_ms" ] && echo $((said_ms - stopped_ms)) || echo never
}
median() { sort -n | awk '{ v[NR] = $1 } END { if (NR) print v[int((NR + 1) / 2)]; else print "-" }'; }

: >"$work/humtone.ms"
: >"$work/pw-play.ms"
for _ in $(seq "$count"); do
  one_round humtone "$humtone" tone 1000 8000 --speaker=emulated >>"$work/humtone.ms"
  one_round pw-play pw-play "$work/tone.wav" >>"$work/pw-play.ms"
done
printf '%-34s %s\n' "from the server's stop to a word" "median ms (each round)"
printf '%-34s %s (%s)\n' "humtone tone 1000 8000" "$(grep -v never "$work/humtone.ms" | median)" \
  "$(tr '\n' ' ' <"$work/humtone.ms" | sed 's/ $//')"
printf '%-34s %s (%s)\n' "pw-play tone.wav" "$(grep -v never "$work/pw-play.ms" | median)" \
  "$(tr '\n' ' ' <"$work/pw-play.ms" | sed 's/ $//')"
echo "humtone says: $(head -n 1 "$work/humtone.err")"
echo "pw-play says: $(head -n 1 "$work/pw-play.err")"
