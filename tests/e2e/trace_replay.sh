#!/bin/bash
# Plays a fixed set of commands and window actions on the trace device and compares the port
# operations they make, timestamps stripped, with tests/e2e/trace_replay.expected: tones, sweeps,
# refused values, a tone ended by a signal, then (through BUILD_DIR/tests/trace_replay_window) the
# presets, the user tone, sweeps, the slider window, About and Exit.
#   bash trace_replay.sh HUMTONE SOURCE_DIR BUILD_DIR [OUTPUT]
# With OUTPUT, the record goes there and nothing is compared (to make the expected file from a
# given build). Exit statuses and the program's messages are part of the record.
set -uo pipefail
humtone=$(realpath "$1")
source_dir=$(realpath "$2")
build_dir=$(realpath "$3")
output=${4:+$(realpath "$4")}
driver=$build_dir/tests/trace_replay_window
expected=$source_dir/tests/e2e/trace_replay.expected
# shellcheck source-path=SCRIPTDIR source=../support/e2e_lib.sh
. "$source_dir/tests/support/e2e_lib.sh"
for f in "$humtone" "$driver"; do
  [ -x "$f" ] || { echo "trace_replay: $f is missing; build it first" >&2; exit 1; }
done
[ -n "$output" ] || [ -f "$expected" ] || { echo "trace_replay: $expected is missing" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1  # no calibrate.ini here: the default clock
export QT_QPA_PLATFORM=offscreen
unset HUMTONE_SPEAKER
record=$work/record

# The port lines of a trace without their times; notes as they are.
strip() { sed -E 's/^-?[0-9]+ (out|in) /\1 /' "$1"; }

# One command-line run: its port operations, its messages and its exit status.
run() {
  echo "## humtone $*" >>"$record"
  rm -f "$work/trace"
  "$humtone" "$@" --speaker=trace:"$work/trace" 2>"$work/stderr"
  local status=$?
  strip "$work/trace" >>"$record"
  sed 's/^/# stderr: /' "$work/stderr" >>"$record"
  echo "# status $status" >>"$record"
}

run tone 1000 30
run tone 440
run tone 20
run tone 32001 100
run tone 1000 70000
run tone 1000 -1
run sweep 1200 1500 100 10
run sweep 37 40.3 1.1 5
run sweep 1200 2400 100 0
run sweep 30 2400 100 10
run sweep 1200 40000 100 10
run sweep 2400 1200 100 10
run sweep 1200 2400 2000 10

# A continuous tone, ended by SIGTERM once the speaker is on.
echo "## humtone tone 2000 0, then SIGTERM" >>"$record"
rm -f "$work/trace"
"$humtone" tone 2000 0 --speaker=trace:"$work/trace" 2>"$work/stderr" &
pid=$!
wait_until 600 grep -q ' out 0x61 0x03$' "$work/trace" 2>/dev/null
kill -TERM "$pid"
wait "$pid"
status=$?
strip "$work/trace" >>"$record"
sed 's/^/# stderr: /' "$work/stderr" >>"$record"
echo "# status $status" >>"$record"

echo "## the windows" >>"$record"
rm -f "$work/trace"
"$driver" "$work/trace" 2>"$work/stderr"
status=$?
strip "$work/trace" >>"$record"
grep '^trace_replay_window:' "$work/stderr" | sed 's/^/# stderr: /' >>"$record"
echo "# status $status" >>"$record"

if [ -n "$output" ]; then
  cp "$record" "$output"
  exit 0
fi
if ! diff -u "$expected" "$record"; then
  echo "trace_replay: the port operations differ from $expected" >&2
  exit 1
fi
echo "trace_replay: $(grep -c '^out ' "$record") port writes as expected"
