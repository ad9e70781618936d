#!/bin/bash
# The emulated speaker live, beside SoX on the same server: a headless PipeWire whose default sink is a
# null sink, recorded in float32 from its monitor. Prints, side by side in one run:
#   - the strongest non-harmonic component of 2 s tones at 1, 4.4 and 10 kHz (humtone tone; SoX's
#     `synth square`), Kaiser window beta 20 over the steady middle (tests/e2e/sound_analysis.py spurs);
#   - the click: the largest sample-to-sample step from 1 to 50 ms after the gate closes;
#   - start-up: process start to the first port write (the trace's microseconds), beside the whole
#     run of `play -n synth 0.1 square 1000` and of `humtone tone 1000 100`;
#   - CPU while a 12 s tone sounds (user + system time over 10 s of wall time: the kernel counts in
#     1/CLK_TCK steps, so a short window rounds to whole ticks), humtone beside `play`.
# Stops what it started, by process id.
#   bash bench/live_spurs.sh BUILD_DIR
set -uo pipefail
humtone=$(realpath "$1")/humtone
analysis=$(dirname "$(realpath "$0")")/../tests/e2e/sound_analysis.py
python=/usr/bin/python3
[ -x "$python" ] || python=python3
for c in sox play parec pipewire wireplumber pipewire-pulse dbus-daemon; do
  command -v "$c" >/dev/null || { echo "needs $c (apt-get install sox libsox-fmt-pulse pipewire-bin ...)"; exit 1; }
done
work=$(mktemp -d)
. "$(dirname "$(realpath "$0")")/../tests/support/null_sink.sh"
trap 'stop_server; stop_session_bus; rm -rf "$work"' EXIT
null_sink_environment
start_session_bus
start_server || { echo "the sound server did not start"; exit 1; }
sleep 0.5
export AUDIODRIVER=pulseaudio  # SoX's play, through the same server

record() {  # record FILE COMMAND...
  local out=$1; shift
  parec -d nullsink.monitor --rate=48000 --channels=1 --format=float32le --raw --latency-msec=10 >"$out" &
  local rec=$!
  sleep 0.4
  "$@" >/dev/null 2>&1
  sleep 0.4
  kill -INT "$rec"
  wait "$rec" 2>/dev/null
}
figure() {  # the analysis line without the ok/FAIL lines
  "$python" "$analysis" "$@" 2>&1 | grep -v '^ok \|^FAIL ' | sed 's/^/    /'
}

echo "== spurs, 2 s tones (strongest component neither DC nor harmonic, re the fundamental)"
for freq in 1000 4400 10000; do
  record "$work/h$freq.raw" "$humtone" tone "$freq" 2000 --speaker=emulated
  record "$work/s$freq.raw" play -q -n synth 2 square "$freq" vol 0.25
  echo "  $freq Hz  humtone:"
  figure spurs "$work/h$freq.raw" "$freq"
  echo "  $freq Hz  SoX synth square:"
  figure spurs "$work/s$freq.raw" "$freq"
done

echo "== click after the gate closes (humtone tone 1000 500)"
record "$work/click.raw" "$humtone" tone 1000 500 --speaker=emulated
figure click "$work/click.raw"

echo "== start-up"
for i in 1 2 3 4 5; do
  "$humtone" tone 1000 100 --speaker=emulated --trace="$work/trace" 2>/dev/null
  first=$(head -n1 "$work/trace" | cut -d' ' -f1)
  t0=$(date +%s%N); "$humtone" tone 1000 100 --speaker=emulated >/dev/null 2>&1; t1=$(date +%s%N)
  play -q -n synth 0.1 square 1000 vol 0.25 >/dev/null 2>&1; t2=$(date +%s%N)
  printf '  run %d: humtone first port write %6.1f ms; whole run: humtone %6.1f ms, play %6.1f ms\n' "$i" \
    "$(bc -l <<<"$first / 1000")" "$(bc -l <<<"($t1 - $t0) / 1000000")" "$(bc -l <<<"($t2 - $t1) / 1000000")"
done

echo "== CPU while a 12 s tone sounds (user + system time from 1 s to 11 s into it, whole process)"
cpu() {  # cpu COMMAND...: percent of one core while it sounds
  "$@" >/dev/null 2>&1 &
  local pid=$!
  sleep 1
  local a t0 b t1
  a=$(awk '{print $14 + $15}' "/proc/$pid/stat"); t0=$(date +%s%N)
  sleep 10
  b=$(awk '{print $14 + $15}' "/proc/$pid/stat"); t1=$(date +%s%N)
  wait "$pid"
  printf '%.2f %%\n' "$(bc -l <<<"($b - $a) / $(getconf CLK_TCK) / (($t1 - $t0) / 1000000000) * 100")"
}
echo "  humtone: $(cpu "$humtone" tone 1000 12000 --speaker=emulated)"
echo "  play:    $(cpu play -q -n synth 12 square 1000 vol 0.25)"
