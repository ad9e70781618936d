#!/bin/bash
# End to end through a real sound server: the emulated speaker played through PipeWire's stream API,
# recorded from a null sink's monitor (float32) and measured against the program's own port trace:
# timing, spurs, the click after a tone, a stop (SIGTSTP) and continue (SIGCONT) mid-sweep and in the
# window (under Xvfb, pressed with xdotool), and a server that dies during a tone and comes back, or
# does not, or starts only after the window.
#   bash sound_server.sh HUMTONE SOURCE_DIR BUILD_DIR
# It also runs BUILD_DIR/tests/test_emulated_port_device with a server that test may restart.
# Starts its own PipeWire (with a session D-Bus and WirePlumber, which exits without one) in a fresh
# runtime folder, and stops every process it started, by process id. Skips (77) when a package it
# needs is missing: scripts/deps.sh test installs them.
set -uo pipefail
python=/usr/bin/python3
[ -x "$python" ] || python=python3

. "$(dirname "${BASH_SOURCE[0]}")/../support/null_sink.sh"
# shellcheck source-path=SCRIPTDIR source=../support/e2e_lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/../support/e2e_lib.sh"

# Called back by test_emulated_port_device: the server dies, and a new one starts.
if [ "${1:-}" = --restart-server ]; then
  work=$2
  stop_server
  sleep 0.5
  start_server
  exit $?
fi

humtone=$(realpath "$1")
src=$2
build=$3
analysis=$src/tests/e2e/sound_analysis.py
work=$(mktemp -d)
pids=()
cleanup() {
  local pid
  stop_server
  stop_session_bus
  stop_started
  rm -rf "$work"
}
trap cleanup EXIT

need=()
need_commands pipewire wireplumber pipewire-pulse pactl parec pw-profiler dbus-daemon Xvfb xdotool
"$python" -c 'import numpy' 2>/dev/null || need+=(python3-numpy)
skip_if_needed

null_sink_environment

# Runs the program with a time limit; sets $status.
run_humtone() {
  local err=$1; shift
  timeout -k 5 60 "$humtone" "$@" 2>"$err"
  status=$?
}

echo "== no sound server"
export DBUS_SESSION_BUS_ADDRESS=unix:path=$XDG_RUNTIME_DIR/no-bus
run_humtone "$work/none.err" tone 1000 100 --speaker=emulated
cat "$work/none.err"
[ "$status" -eq 2 ] || fail "without a sound server the tone command exited with $status, not 2"
[ "$(grep -c 'Sound output is unavailable: no sound server is running' "$work/none.err")" -eq 1 ] ||
  fail "the missing server is not reported once, in those words"
[ "$(wc -l <"$work/none.err")" -eq 1 ] || fail "more than one line on standard error without a sound server"

echo "== starting PipeWire on a null sink"
start_session_bus
start_server || { fail "the sound server did not start"; exit 1; }
sleep 0.5

echo "== the list names the PulseAudio server behind ALSA's pulse plugin, and its sink"
# PipeWire's own socket hidden, ALSA's default device the pulse plugin: the emulated speaker plays
# through ALSA to pipewire-pulse, as it would to a PulseAudio server.
mkdir -p "$work/pulse-home"
printf 'pcm.!default { type pulse }\nctl.!default { type pulse }\n' >"$work/pulse-home/.asoundrc"
HOME=$work/pulse-home PIPEWIRE_REMOTE=$work/no-pipewire timeout -k 5 60 "$humtone" --speaker=list \
  >"$work/pulse-list.txt" 2>&1
grep '^emulated' "$work/pulse-list.txt"
grep -q "^emulated  usable: .*(PulseAudio .* through ALSA's default device, sink .*nullsink" "$work/pulse-list.txt" ||
  fail "the list does not name the server and sink behind ALSA's pulse plugin"

# The recorder asks for 40 ms: a smaller latency would make the server's graph cycle shorter than the
# one the emulated speaker asks for, and the recording would not be of what a user hears. With it, a
# new stream's first cycle runs at the recorder's larger quantum. recorder_ms set: the recorder asks
# for that instead.
# Records the null sink while the program runs; $1: the recording, then the program's arguments.
record() {
  local raw=$1; shift
  local rec
  start_recording "$raw" "${recorder_ms:-40}"
  sleep 0.5
  run_humtone "$raw.err" "$@"
  sleep 0.5
  stop_recording
  [ "$status" -eq 0 ] || fail "humtone $* exited with $status: $(cat "$raw.err")"
  [ -s "$raw.err" ] && { echo "standard error of humtone $*:"; cat "$raw.err"; fail "humtone $* wrote to standard error"; }
}

# A busy machine can starve the sound server and leave a gap in the recording (an xrun) that no
# program can prevent; such a run is measured up to twice more before the check counts as failed.
measure() {
  local name=$1 kind=$2 extra=$3; shift 3
  local attempt
  for attempt in 1 2 3; do
    record "$work/$name.raw" "$@" --speaker=emulated --trace="$work/$name.trace"
    # shellcheck disable=SC2086
    "$python" "$analysis" "$kind" "$work/$name.raw" "$work/$name.trace" $extra && return 0
    echo "(attempt $attempt of $name failed)"
  done
  fail "$name"
}

echo "== tone 1000 500"
measure tone tone "1000 500" tone 1000 500

echo "== tone 1000 500, a new stream in graphs at other quanta: heard whole from its first edge"
# A new stream's sound starts at once, without a start-up silence. With the recorder at 11 ms the
# graph is at the stream's own 512 frames already and keeps them, so the first cycle is the stream's
# own; at 100 ms the first cycle still runs at the old quantum, four times the stream's buffer, and
# the sink has a hole after that buffer (the 40 ms recorder above: twice).
recorder_ms=11 measure tone-11ms tone "1000 500" tone 1000 500
recorder_ms=100 measure tone-100ms tone "1000 500" tone 1000 500

echo "== sweep 1200 2400 100 10"
measure sweep sweep "" sweep 1200 2400 100 10

echo "== a tone after the output has rested: heard whole, where its write's time places it"
# beep -s sounds a tone (and a 200 ms pause) for each line on its standard input, so the test writes a
# line when the event it waits for has come: tone 1 starts the stream, tone 2 follows on the playing
# output, and tone 3 comes once the output rests (its stream corked at the server);
# HUMTONE_TEST_REST_AFTER_MS lets it rest after 1 s instead of 10. The woken tone must be whole, and
# its first edge within one graph cycle of where the playing output's latency (tone 2's, recorder
# included) places its write; the cycle is read from the server's profiler. The recorder asks for
# 10 ms, so that the graph runs at its quantum whether the program's stream is in it or not: a wake
# that changes the graph's quantum has a hole of its own, which this does not measure.
# shellcheck disable=SC2317
gates_closed() { [ -f "$1" ] || { echo 0; return; }; awk '$2 == "out" && $3 == "0x61" { on = $4 !~ /[048c]$/; if (was && !on) n++; was = on } END { print n + 0 }' "$1"; }
# shellcheck disable=SC2317
closed_at_least() { [ "$(gates_closed "$1")" -ge "$2" ]; }
# shellcheck disable=SC2317
stream_corked() { pactl list sink-inputs 2>/dev/null | grep -q 'Corked: yes'; }
# $1: the recorder's latency in ms (10 when not given).
wake_round() {
  local recorder_ms=${1:-10}
  local raw=$work/wake.raw trace=$work/wake.trace prof=$work/profiler rec profiler player quantum ok=1
  rm -rf "$trace" "$prof" "$work/wake.fifo"
  mkdir -p "$prof"
  mkfifo "$work/wake.fifo"
  start_recording "$raw" "$recorder_ms"
  (cd "$prof" && exec pw-profiler -o profile.log >/dev/null 2>&1) &
  profiler=$!
  sleep 0.5
  HUMTONE_TEST_REST_AFTER_MS=1000 timeout -k 5 60 "$humtone" beep -f 1000 -l 100 -D 200 -s --speaker=emulated \
    --trace="$trace" <"$work/wake.fifo" >/dev/null 2>"$work/wake.err" &
  player=$!
  # A program that ended early makes the next line a write to a pipe without a reader: a failed
  # echo, not the end of this script.
  trap '' PIPE
  exec 5>"$work/wake.fifo"
  echo 1 >&5
  wait_until 100 closed_at_least "$trace" 1 || { echo "tone 1 did not end"; ok=0; }
  echo 2 >&5
  wait_until 100 closed_at_least "$trace" 2 || { echo "tone 2 did not end"; ok=0; }
  wait_until 200 stream_corked || { echo "the output did not rest within 10 s"; ok=0; }
  echo 3 >&5
  wait_until 100 closed_at_least "$trace" 3 || { echo "tone 3 did not end"; ok=0; }
  exec 5>&-
  trap - PIPE
  wait "$player" || { echo "beep -s exited with $?: $(cat "$work/wake.err")"; ok=0; }
  sleep 0.3
  kill -INT "$profiler" "$rec"
  wait "$profiler" "$rec" 2>/dev/null
  # The profiler's fourth column is the driver's estimated cycle in microseconds.
  quantum=$(awk 'NF >= 4 && $4 > 0 { print $4 }' "$prof/profile.log" | sort -n |
    awk '{ v[NR] = $1 } END { if (NR) printf "%d\n", v[int((NR + 1) / 2)] * 48000 / 1e6 + 0.5 }')
  [ -n "$quantum" ] || { echo "the profiler reported no graph cycle"; ok=0; }
  [ -s "$work/wake.err" ] && { echo "standard error of beep -s:"; cat "$work/wake.err"; ok=0; }
  if [ "$recorder_ms" -ne 10 ]; then
    # The rest leaves the graph at the recorder's 1024 frames; the wake lowers it to the stream's 512,
    # and the first cycle, still 1024 long, leaves a hole that the output plays silence through.
    [ "$ok" -eq 1 ] && "$python" "$analysis" wake "$raw" "$trace" 1536 "the old cycle and one of the stream's"
    return
  fi
  [ "$ok" -eq 1 ] && "$python" "$analysis" wake "$raw" "$trace" "$quantum"
}
ok=0
for attempt in 1 2 3; do
  wake_round && { ok=1; break; }
  echo "(attempt $attempt of the tone after a rest failed)"
done
[ "$ok" -eq 1 ] || fail "a tone after the output has rested"

echo "== a tone after a rest whose wake lowers the graph's quantum: heard whole, at most the hole late"
ok=0
for attempt in 1 2 3; do
  wake_round 40 && { ok=1; break; }
  echo "(attempt $attempt of the tone after a rest at a larger quantum failed)"
done
[ "$ok" -eq 1 ] || fail "a tone after a rest that lowers the graph's quantum"

# Spurs of 2 s tones (the strongest component neither DC nor harmonic) and the click after the gate
# closes, live; a recording spoiled by the busy machine (an xrun) is taken again, up to twice.
for freq in 1000 4400 10000; do
  echo "== spurs and click, tone $freq 2000"
  ok=0
  for attempt in 1 2 3; do
    record "$work/spurs$freq.raw" tone "$freq" 2000 --speaker=emulated
    "$python" "$analysis" spurs "$work/spurs$freq.raw" "$freq" -90 && "$python" "$analysis" click "$work/spurs$freq.raw" &&
      { ok=1; break; }
    echo "(attempt $attempt of tone $freq failed)"
  done
  [ "$ok" -eq 1 ] || fail "spurs or click at $freq Hz"
done

echo "== stop (SIGTSTP) and continue (SIGCONT) in a sweep: silence at once, then the next step sounds"
ok=0
for attempt in 1 2 3; do
  start_recording "$work/stop.raw"
  sleep 0.5
  # Not under timeout(1): the stop signal must reach the program itself.
  # A job of its own, as a shell with job control starts it: the kernel discards a terminal stop
  # sent to an orphaned process group, which this script's own group may be under a test runner.
  set -m
  "$humtone" sweep 1000 3000 1000 700 --speaker=emulated 2>"$work/stop.err" &
  player=$!
  set +m
  sleep 0.4
  kill -TSTP "$player"
  state=
  for _ in $(seq 50); do state=$(ps -o stat= -p "$player"); [[ "$state" == T* ]] && break; sleep 0.02; done
  [[ "$state" == T* ]] || fail "SIGTSTP did not stop the program (state $state)"
  sleep 1
  kill -CONT "$player"
  wait "$player"
  status=$?
  sleep 0.5
  stop_recording
  [ "$status" -eq 0 ] || fail "the continued sweep exited with $status: $(cat "$work/stop.err")"
  "$python" "$analysis" resume "$work/stop.raw" 1000 2000 && { ok=1; break; }
  echo "(attempt $attempt of the stop and continue failed)"
done
[ "$ok" -eq 1 ] || fail "stop and continue"

echo "== the window stopped (SIGTSTP) and continued (SIGCONT): silent at once, the old tone gone, the next one sounds"
# The real window under Xvfb, pressed with xdotool: the preset 1000 (Text1's length 0 plays it until
# STOP SOUND), stop, continue, then the preset 1200. Each step waits for its event: a tone programmed in
# the program's trace, sound at the sink, the process state.
# shellcheck disable=SC2119  # no options: the default screen
start_xvfb
wait_for_xdotool "$display"
# Conditions for wait_until, which calls them (shellcheck does not see that).
# shellcheck disable=SC2317
tones_at_least() { [ "$("$python" "$analysis" tones "$1")" -ge "$2" ]; }
# shellcheck disable=SC2317
process_state_is() { [[ "$(ps -o stat= -p "$1")" == [$2]* ]]; }
# shellcheck disable=SC2317
quiet() { ! "$python" "$analysis" peak "$1" 100; }
# Presses keys in the window; without a window manager the focus is given by xdotool itself.
press() { DISPLAY=$display xdotool windowfocus --sync "$window" key --delay 50 "$@"; }
window_round() {
  local raw=$work/window.raw trace=$work/window.trace rec player
  rm -f "$trace"
  start_recording "$raw"
  sleep 0.5
  set -m  # a job of its own, so that a stop is not discarded (see above)
  DISPLAY=$display QT_QPA_PLATFORM=xcb "$humtone" --speaker=emulated --trace="$trace" 2>"$work/window.err" &
  player=$!
  set +m
  window=
  for _ in $(seq 200); do
    window=$(DISPLAY=$display xdotool search --onlyvisible --pid "$player" 2>/dev/null | head -n 1)
    [ -n "$window" ] && break
    sleep 0.05
  done
  local ok=1
  if [ -z "$window" ]; then
    echo "the window did not appear: $(cat "$work/window.err")"
    ok=0
  else
    # The focus starts on the preset 50; four tabs on is 1000.
    press Tab Tab Tab Tab space
    wait_until 200 tones_at_least "$trace" 1 || { echo "the preset 1000 programmed no tone"; ok=0; }
    wait_until 200 "$python" "$analysis" peak "$raw" 100 || { echo "the preset 1000 was not heard"; ok=0; }
    sleep 0.5
    kill -TSTP "$player"
    wait_until 100 process_state_is "$player" T || { echo "SIGTSTP did not stop the window ($(ps -o stat= -p "$player"))"; ok=0; }
    sleep 1
    kill -CONT "$player"
    wait_until 100 process_state_is "$player" SR || { echo "SIGCONT did not continue the window"; ok=0; }
    # The old tone must stay gone: a second of quiet before the next press, checked in the recording.
    sleep 1
    press Tab space
    wait_until 200 tones_at_least "$trace" 2 || { echo "the preset 1200 programmed no tone after the continue"; ok=0; }
    wait_until 200 "$python" "$analysis" peak "$raw" 100 || { echo "the preset 1200 was not heard"; ok=0; }
    sleep 0.5
    # STOP SOUND (its access key) still answers: the recording falls quiet.
    press alt+s
    wait_until 200 quiet "$raw" || { echo "STOP SOUND did not silence the preset 1200"; ok=0; }
  fi
  kill -TERM "$player"
  wait "$player"
  local status=$?
  sleep 0.5
  stop_recording
  [ "$status" -eq 143 ] || { echo "SIGTERM ended the window with $status"; ok=0; }
  [ -s "$work/window.err" ] && { echo "the window wrote to standard error:"; cat "$work/window.err"; ok=0; }
  [ "$ok" -eq 1 ] && "$python" "$analysis" window-resume "$raw" "$trace" 1000 1200
}
ok=0
for attempt in 1 2 3; do
  window_round && { ok=1; break; }
  echo "(attempt $attempt of the window's stop and continue failed)"
done
[ "$ok" -eq 1 ] || fail "the window's stop and continue"

# A server stopped with SIGSTOP still takes connections into its socket's queue, and answers none.
# shellcheck disable=SC2317
server_pid() { head -n 1 "$work/server.pids"; }
unavailable_line='^humtone: Sound output is unavailable: .*; humtone --speaker=list says more\.$'
lost_line='^humtone: the sound server went away; waiting for it$'

echo "== the sound server stopped (SIGSTOP) before a tone: unavailable, status 2, and nothing else"
kill -STOP "$(server_pid)"
run_humtone "$work/stopped.err" tone 1000 500 --speaker=emulated
kill -CONT "$(server_pid)"
cat "$work/stopped.err"
[ "$status" -eq 2 ] || fail "a tone on a stopped server exited with $status, not 2"
if [ "$(wc -l <"$work/stopped.err")" -ne 1 ] || ! grep -q "$unavailable_line" "$work/stopped.err"; then
  fail "a tone on a stopped server did not say only that the output is unavailable"
fi

# The server stopped for a while during the sound (after $2 s, for $3 s) and continued, recorded at
# the null sink: said once, the status of the loss rules, and the time reported as not heard within
# one graph cycle (the stream's 512 frames) of what the recording lacks. $1: the name of the run,
# $4: the status, $5: "came back" or "did not come back", then the program's arguments.
stopped_round() {
  local name=$1 at=$2 for=$3 want=$4 story=$5 rec ctl good=1
  shift 5
  rm -f "$work/$name.trace"
  start_recording "$work/$name.raw"
  sleep 0.5
  (sleep "$at"; kill -STOP "$(server_pid)"; sleep "$for"; kill -CONT "$(server_pid)") &
  ctl=$!
  run_humtone "$work/$name.err" "$@" --speaker=emulated --trace="$work/$name.trace"
  wait "$ctl"
  sleep 0.5
  stop_recording
  echo "standard error:"
  cat "$work/$name.err"
  [ "$status" -eq "$want" ] || { echo "humtone $* exited with $status, not $want"; good=0; }
  [ "$(grep -c "$lost_line" "$work/$name.err")" -eq 1 ] || { echo "the stopped server is not said once"; good=0; }
  grep -q "^humtone: the sound server went away and $story: [0-9]* ms of sound were not heard$" "$work/$name.err" ||
    { echo "no end message that the sound $story"; good=0; }
  [ "$(wc -l <"$work/$name.err")" -eq 2 ] || { echo "more than those two lines"; good=0; }
  "$python" "$analysis" unheard "$work/$name.raw" "$work/$name.err" 512 || good=0
  [ "$good" -eq 1 ]
}

echo "== the sound server stopped (SIGSTOP) during a tone and continued: a loss, counted from what the sink played"
ok=0
for attempt in 1 2 3; do
  stopped_round mid 1 1.5 0 "came back" tone 1000 4000 && { ok=1; break; }
  echo "(attempt $attempt of the stopped server during a tone failed)"
done
[ "$ok" -eq 1 ] || fail "a tone whose sound server was stopped and continued"

echo "== the sound server stopped during a tone until after its end: a loss that did not come back, status 1"
ok=0
for attempt in 1 2 3; do
  stopped_round gone-stopped 0.7 3 1 "did not come back" tone 1000 2000 && { ok=1; break; }
  echo "(attempt $attempt of the server stopped to the end failed)"
done
[ "$ok" -eq 1 ] || fail "a tone whose sound server stayed stopped"

echo "== the sound server stopped between two tones and continued during the second: a loss, counted right"
# The output still plays (it rests only after 10 s): the stopped server is noticed before the second
# tone, which is heard once the server goes on.
ok=0
for attempt in 1 2 3; do
  stopped_round between 0.6 1.2 0 "came back" beep -f 1000 -l 300 -D 700 -n -f 1000 -l 2000 && { ok=1; break; }
  echo "(attempt $attempt of the server stopped between tones failed)"
done
[ "$ok" -eq 1 ] || fail "tones whose sound server was stopped between them"

echo "== the sound server dies during a tone and comes back: the device plays the tone again by itself"
HUMTONE_TEST_SERVER_RESTART="bash $(realpath "$0") --restart-server $work" QT_QPA_PLATFORM=offscreen \
  timeout -k 5 120 "$build/tests/test_emulated_port_device" 2>&1 | grep -E '^\[ +(OK|FAILED|SKIPPED) +\]|Failure|Expected|Which is'
[ "${PIPESTATUS[0]}" -eq 0 ] || fail "test_emulated_port_device with a sound server"

# shellcheck disable=SC2317
reported_loss() { grep -q "$lost_line" "$1"; }

echo "== the sound server dies during a 5 s tone and a new one starts: said once, heard again, status 0"
# The recording of the new server begins once its null sink is the default: how long the sink stays
# silent after that, and that the tone is the same one, in one piece, to its end.
ok=0
for attempt in 1 2 3; do
  timeout -k 5 60 "$humtone" tone 1000 5000 --speaker=emulated 2>"$work/back.err" &
  player=$!
  sleep 1
  stop_server
  # How soon the loss is said is measured by bench/server_loss.sh; here it must be said at all, while
  # the tone still sounds.
  good=1
  wait_until 60 reported_loss "$work/back.err" || { echo "the lost server was not reported within 3 s"; good=0; }
  start_server || { fail "the sound server did not start again"; break; }
  start_recording "$work/back.raw"
  wait "$player"
  status=$?
  sleep 0.3
  stop_recording
  echo "standard error:"
  cat "$work/back.err"
  [ "$status" -eq 0 ] || { echo "the tone whose server came back exited with $status"; good=0; }
  [ "$(grep -c "$lost_line" "$work/back.err")" -eq 1 ] || { echo "the lost server is not reported once"; good=0; }
  grep -q '^humtone: the sound server went away and came back: [0-9]* ms of sound were not heard$' "$work/back.err" ||
    { echo "no note of the sound that was not heard"; good=0; }
  "$python" "$analysis" comeback "$work/back.raw" 1000 1000 || good=0
  [ "$good" -eq 1 ] && { ok=1; break; }
  echo "(attempt $attempt of the server's return failed)"
done
[ "$ok" -eq 1 ] || fail "a tone whose sound server died and came back"

echo "== the sound server dies during a tone and stays away: said at once, the end message, status 1"
timeout -k 5 60 "$humtone" tone 1000 3000 --speaker=emulated 2>"$work/gone.err" &
player=$!
sleep 1
stop_server
wait_until 100 reported_loss "$work/gone.err" || fail "the lost server was not reported within 5 s"
wait "$player"
status=$?
echo "standard error:"
cat "$work/gone.err"
[ "$status" -eq 1 ] || fail "a tone whose sound server never came back exited with $status instead of 1"
[ "$(grep -c "$lost_line" "$work/gone.err")" -eq 1 ] || fail "the lost server is not reported once"
grep -q '^humtone: the sound server went away and did not come back: [0-9]* ms of sound were not heard$' \
  "$work/gone.err" || fail "no end message for the sound that was not heard"

echo "== a window started while no sound server runs plays once a server starts, and after a restart"
# The server is still away. The window says why it is silent (a message box, closed with Return),
# takes the preset 1000 (endless), and is heard once a server has started, with no other press. Then
# that server dies (one line on standard error, no message box) and a new one starts: heard again.
rm -f "$work/late.trace"
set -m
DISPLAY=$display QT_QPA_PLATFORM=xcb "$humtone" --speaker=emulated --trace="$work/late.trace" 2>"$work/late.err" &
player=$!
set +m
pids+=("$player")
# shellcheck disable=SC2317
two_windows() { [ "$(DISPLAY=$display xdotool search --onlyvisible --pid "$player" 2>/dev/null | wc -l)" -ge 2 ]; }
if wait_until 200 two_windows; then
  box=$(DISPLAY=$display xdotool getwindowfocus)
  DISPLAY=$display xdotool windowfocus --sync "$box" key Return
  window=$(DISPLAY=$display xdotool search --onlyvisible --pid "$player" 2>/dev/null | head -n 1)
  press Tab Tab Tab Tab space
  wait_until 200 tones_at_least "$work/late.trace" 1 || fail "the window's preset 1000 programmed no tone"
  start_server || fail "the sound server did not start after the window"
  start_recording "$work/late.raw"
  # Recorded until 400 ms after the tone's first sample: the check below wants 100 ms of it unbroken.
  wait_until 100 "$python" "$analysis" peak "$work/late.raw" 100 || fail "the window is not heard after the server started"
  wait_until 100 "$python" "$analysis" heard-for "$work/late.raw" 400
  stop_recording
  "$python" "$analysis" comeback "$work/late.raw" 1000 100 || fail "the window's tone on the server that started later"
  stop_server
  wait_until 100 reported_loss "$work/late.err" || fail "the window did not notice its server going away within 5 s"
  start_server || fail "the sound server did not start again under the window"
  start_recording "$work/again.raw"
  wait_until 100 "$python" "$analysis" peak "$work/again.raw" 100 || fail "the window is not heard after the restart"
  stop_recording
  [ "$(DISPLAY=$display xdotool search --onlyvisible --pid "$player" 2>/dev/null | wc -l)" -eq 1 ] ||
    fail "the window showed a message about the lost server"
else
  fail "the window without a sound server did not show its message: $(cat "$work/late.err")"
fi
kill -TERM "$player"
wait "$player"
status=$?
[ "$status" -eq 143 ] || fail "SIGTERM ended the window with $status"
echo "standard error of the window:"
cat "$work/late.err"
[ "$(grep -c "$lost_line" "$work/late.err")" -eq 1 ] ||
  fail "the window did not report its one lost server once (a server not there yet is no loss)"

echo "== ALSA's default device through PulseAudio's plugin loses its server and gets it back"
# No PipeWire for the program itself (PIPEWIRE_REMOTE names no socket), so the ALSA fallback plays,
# into PipeWire's PulseAudio bridge: its write fails when the server dies, and it opens again. The
# failing device is tried again at growing intervals (up to 4.8 s), so the tone lasts long enough
# for a try after a slow restart of the server to find it back.
mkdir -p "$work/alsa-home"
printf 'pcm.!default {\n  type pulse\n}\nctl.!default {\n  type pulse\n}\n' >"$work/alsa-home/.asoundrc"
HOME=$work/alsa-home PIPEWIRE_REMOTE=no-pipewire-here timeout -k 5 60 "$humtone" tone 1000 12000 --speaker=emulated \
  2>"$work/alsa.err" &
player=$!
sleep 1
stop_server
wait_until 100 reported_loss "$work/alsa.err" || fail "ALSA's lost server was not reported within 5 s"
start_server || fail "the sound server did not start again for ALSA"
start_recording "$work/alsa.raw"
wait "$player"
status=$?
sleep 0.3
stop_recording
echo "standard error:"
cat "$work/alsa.err"
[ "$status" -eq 0 ] || fail "the ALSA tone whose server came back exited with $status"
[ "$(grep -c "$lost_line" "$work/alsa.err")" -eq 1 ] || fail "ALSA's lost server is not reported once"
"$python" "$analysis" comeback "$work/alsa.raw" 1000 500 || fail "the ALSA tone is not heard again"

if [ "$failed" -ne 0 ]; then
  # What the servers said, for a failure seen only in a log (a CI run).
  for log in pipewire wireplumber pipewire-pulse dbus; do
    [ -s "$work/$log.log" ] && { echo "---- the last lines of $log's log"; tail -n 20 "$work/$log.log"; }
  done
fi
[ "$failed" -eq 0 ] && echo "PASS" || echo "FAILED"
exit "$failed"
