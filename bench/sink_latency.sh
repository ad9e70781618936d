#!/bin/bash
# Runs bench_sink_latency against a headless PipeWire whose default sink is a null sink, records the
# sink's monitor with parec meanwhile, and measures every edge of the recording against the bench's
# port trace (tests/e2e/sound_analysis.py placement). Stops what it started, by process id.
#   bash bench/sink_latency.sh BUILD_DIR [SECONDS]
set -uo pipefail
bench=$(realpath "$1")/bench/bench_sink_latency
seconds=${2:-60}
work=$(mktemp -d)
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done; wait 2>/dev/null; rm -rf "$work"' EXIT
export XDG_RUNTIME_DIR=$work/run
mkdir -m 700 "$XDG_RUNTIME_DIR"
export DBUS_SESSION_BUS_ADDRESS=unix:path=$XDG_RUNTIME_DIR/bus
dbus-daemon --session --address="$DBUS_SESSION_BUS_ADDRESS" --nofork --nopidfile >/dev/null 2>&1 & pids+=($!)
for _ in $(seq 50); do [ -S "$XDG_RUNTIME_DIR/bus" ] && break; sleep 0.1; done
pipewire >/dev/null 2>&1 & pids+=($!)
for _ in $(seq 50); do [ -S "$XDG_RUNTIME_DIR/pipewire-0" ] && break; sleep 0.1; done
wireplumber >/dev/null 2>&1 & pids+=($!)
pipewire-pulse >/dev/null 2>&1 & pids+=($!)
for _ in $(seq 100); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
pactl load-module module-null-sink sink_name=nullsink rate=48000 channels=2 >/dev/null
for _ in $(seq 100); do pactl set-default-sink nullsink 2>/dev/null && break; sleep 0.1; done
for _ in $(seq 100); do [ "$(pactl get-default-sink 2>/dev/null)" = nullsink ] && break; sleep 0.1; done
sleep 0.5
parec -d nullsink.monitor --rate=48000 --channels=1 --format=float32le --raw --latency-msec=10 >"$work/rec.raw" &
rec=$!
sleep 0.5
"$bench" "$seconds" "$work/trace" 2>/dev/null
sleep 0.5
kill -INT "$rec"
wait "$rec" 2>/dev/null
python=/usr/bin/python3
[ -x "$python" ] || python=python3
"$python" "$(dirname "$0")/../tests/e2e/sound_analysis.py" placement "$work/rec.raw" "$work/trace"
