#!/bin/bash
# Runs bench_sink_latency against a headless PipeWire whose default sink is a null sink, records the
# sink's monitor with parec meanwhile, and measures every edge of the recording against the bench's
# port trace (tests/e2e/sound_analysis.py placement). Stops what it started, by process id.
#   bash bench/sink_latency.sh BUILD_DIR [SECONDS]
set -uo pipefail
bench=$(realpath "$1")/bench/bench_sink_latency
seconds=${2:-60}
work=$(mktemp -d)
. "$(dirname "$(realpath "$0")")/../tests/support/null_sink.sh"
trap 'stop_server; stop_session_bus; rm -rf "$work"' EXIT
start_null_sink_session || { echo "the sound server did not start"; exit 1; }
sleep 0.5
start_recording "$work/rec.raw"
sleep 0.5
"$bench" "$seconds" "$work/trace" 2>/dev/null
sleep 0.5
stop_recording
python=/usr/bin/python3
[ -x "$python" ] || python=python3
"$python" "$(dirname "$0")/../tests/e2e/sound_analysis.py" placement "$work/rec.raw" "$work/trace"
