#!/bin/bash
# The emulated speaker's ALSA fallback, without any sound daemon: a home whose ~/.asoundrc makes ALSA's
# default PCM a file (the "file" plugin over the null device), and no PipeWire to connect to. The tone
# in that file is measured against the program's port trace.
#   bash alsa_file.sh HUMTONE SOURCE_DIR BUILD_DIR
set -uo pipefail
python=/usr/bin/python3
[ -x "$python" ] || python=python3
"$python" -c 'import numpy' 2>/dev/null || { echo "needs python3-numpy"; exit 77; }
humtone=$(realpath "$1")
analysis=$2/tests/e2e/sound_analysis.py
work=$(mktemp -d)
trap '[ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT
failed=0
fail() { echo "FAIL $*"; failed=1; }

unset HUMTONE_SPEAKER PULSE_SERVER PIPEWIRE_REMOTE DBUS_SESSION_BUS_ADDRESS
export HOME=$work/home XDG_RUNTIME_DIR=$work/run
mkdir -p "$HOME" && mkdir -m 700 "$XDG_RUNTIME_DIR"
cat >"$HOME/.asoundrc" <<CONF
pcm.!default {
  type file
  slave.pcm "null"
  file "$work/out.raw"
  format "raw"
}
CONF

"$humtone" --speaker=list >"$work/list.txt" 2>&1
cat "$work/list.txt"
grep -q '^emulated  usable: .*(ALSA, ' "$work/list.txt" || fail "the list does not name ALSA's default device"

# A busy machine can hold the program's own timing back (a tone some milliseconds long); such a run is
# measured once more before the check counts as failed.
for attempt in 1 2; do
  rm -f "$work/out.raw"
  timeout -k 5 60 "$humtone" tone 1000 300 --speaker=emulated --trace="$work/trace" 2>"$work/err"
  status=$?
  [ "$status" -eq 0 ] || { fail "tone exited with $status"; break; }
  [ -s "$work/err" ] && { cat "$work/err"; fail "the tone wrote to standard error"; break; }
  [ -s "$work/out.raw" ] || { fail "nothing reached the file"; break; }
  # The file holds interleaved stereo float32 at 48 kHz: the left channel is the recording, and once
  # the stream has closed the device plays silence (which the click check needs to see).
  "$python" -c "import numpy as np, sys; x = np.fromfile(sys.argv[1], '<f4')[0::2]
np.concatenate((x, np.zeros(4800, '<f4'))).tofile(sys.argv[2])" "$work/out.raw" "$work/left.raw"
  "$python" "$analysis" tone "$work/left.raw" "$work/trace" 1000 300 && "$python" "$analysis" click "$work/left.raw" &&
    break
  echo "(attempt $attempt failed)"
  [ "$attempt" -eq 2 ] && fail "the tone in the file"
done

# The device's own tests on this output: its writer thread, and its rest when nothing sounds. Here the
# output opens, so none of them may skip for want of one.
device_test=$(realpath "$3")/tests/test_emulated_port_device
timeout -k 5 120 "$device_test" >"$work/device.txt" 2>&1 || fail "test_emulated_port_device on ALSA's file device"
grep -E '^\[ +(OK|FAILED|SKIPPED) +\]|Failure|Expected|Which is' "$work/device.txt"
grep -q '^\[  SKIPPED \] EmulatedPortDevice.RestsWhenSilent' "$work/device.txt" &&
  fail "the device did not open on ALSA's file device"

[ "$failed" -eq 0 ] && echo "PASS" || echo "FAILED"
exit "$failed"
