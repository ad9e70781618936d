#!/bin/bash
# The emulated speaker live, beside SoX on the same server: a headless PipeWire whose default sink is a
# null sink, recorded in float32 from its monitor. Prints, side by side in one run:
#   - the strongest non-harmonic component of 2 s tones at 1, 4.4 and 10 kHz (humtone tone; SoX's
#     `synth square`), Kaiser window beta 20 over the steady middle (tests/e2e/sound_analysis.py spurs);
#   - the click: the largest sample-to-sample step from 1 to 50 ms after the gate closes;
#   - start-up: process start to the first port write (the trace's microseconds), beside the whole
#     run of `play -n synth 0.1 square 1000` and of `humtone tone 1000 100`;
#   - CPU while a 15 s tone sounds (the scheduler's runtime, 5 runs of 10 s: the mean and the median
#     second), humtone beside `play`, each with the sound server's share; and the window sitting
#     idle, before and after its output rests.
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
start_null_sink_session || { echo "the sound server did not start"; exit 1; }
sleep 0.5
export AUDIODRIVER=pulseaudio  # SoX's play, through the same server

record() {  # record FILE COMMAND...
  local out=$1; shift
  local rec
  start_recording "$out"
  sleep 0.4
  "$@" >/dev/null 2>&1
  sleep 0.4
  stop_recording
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

echo "== CPU while a 15 s tone sounds: 10 s of it (from 1 s in), 5 runs each, taken in turns"
echo "   (time on a CPU as the scheduler counts it, all threads. The mean, and the median second: a"
echo "   virtual machine's host may stall a vCPU, and the stall is charged to whatever runs on it."
echo "   The sound server's share beside it: play's stream runs in pipewire-pulse, humtone's in itself)"
runtime_ns() {  # runtime_ns PID...: nanoseconds on a CPU so far, all threads of all of them
  local pid t total=0
  for pid in "$@"; do
    for t in /proc/"$pid"/task/*/schedstat; do
      [ -r "$t" ] && total=$((total + $(cut -d' ' -f1 "$t" 2>/dev/null || echo 0)))
    done
  done
  echo "$total"
}
cpu_seconds() {  # cpu_seconds PID FROM_S: ten lines "own server", percent of one core in each second
  local pid=$1 servers a sa b sb t0 t1 second
  servers=$(tr '\n' ' ' <"$work/server.pids")  # the server this script started, not any other
  sleep "$2"
  a=$(runtime_ns "$pid"); sa=$(runtime_ns $servers); t0=$(date +%s%N)
  for second in 1 2 3 4 5 6 7 8 9 10; do
    sleep 1
    b=$(runtime_ns "$pid"); sb=$(runtime_ns $servers); t1=$(date +%s%N)
    echo "$(bc -l <<<"($b - $a) / ($t1 - $t0) * 100") $(bc -l <<<"($sb - $sa) / ($t1 - $t0) * 100")"
    a=$b; sa=$sb; t0=$t1
  done
}
summary() {  # summary FILE: the mean and the median second, own and server
  awk '{own += $1; server += $2} END {printf "mean %.2f %% (sound server %.2f %%)", own / NR, server / NR}' "$1"
  printf ', median second %.2f %% (sound server %.2f %%)' \
    "$(cut -d' ' -f1 "$1" | sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}')" \
    "$(cut -d' ' -f2 "$1" | sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}')"
}
: >"$work/cpu_humtone"
: >"$work/cpu_play"
for run in 1 2 3 4 5; do  # in turns, so that a busy spell of the machine falls on both alike
  "$humtone" tone 1000 15000 --speaker=emulated >/dev/null 2>&1 &
  pid=$!
  cpu_seconds "$pid" 1 >>"$work/cpu_humtone"
  wait "$pid"
  play -q -n synth 15 square 1000 vol 0.25 >/dev/null 2>&1 &
  pid=$!
  cpu_seconds "$pid" 1 >>"$work/cpu_play"
  wait "$pid"
done
echo "  humtone: $(summary "$work/cpu_humtone")"
echo "  play:    $(summary "$work/cpu_play")"

echo "== CPU of the window sitting idle on the emulated speaker (no tone played)"
QT_QPA_PLATFORM=offscreen "$humtone" --speaker=emulated >/dev/null 2>&1 &
window=$!
cpu_seconds "$window" 1 >"$work/cpu_window_first"
cpu_seconds "$window" 0 >"$work/cpu_window_after"
kill "$window"
wait "$window" 2>/dev/null
echo "  its first 10 s:  $(summary "$work/cpu_window_first")"
echo "  the next 10 s:   $(summary "$work/cpu_window_after")"
