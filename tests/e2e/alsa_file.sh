#!/bin/bash
# The emulated speaker's ALSA fallback, without any sound daemon: a home whose ~/.asoundrc makes ALSA's
# default PCM a file (the "file" plugin over the null device), and no PipeWire to connect to. The tone
# in that file is measured against the program's port trace.
# Then the same default device, failing: a file in a folder that does not exist (it fails at its first
# writes), and a file on a full disk (it fails after it has played): one line, little CPU, the status
# that tells the truth.
#   bash alsa_file.sh HUMTONE SOURCE_DIR BUILD_DIR
set -uo pipefail
python=/usr/bin/python3
[ -x "$python" ] || python=python3
"$python" -c 'import numpy' 2>/dev/null || { echo "needs python3-numpy"; exit 77; }
humtone=$(realpath "$1")
analysis=$2/tests/e2e/sound_analysis.py
work=$(mktemp -d)
full=$work/full
trap 'mountpoint -q "$full" && umount "$full"; [ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT
# shellcheck source-path=SCRIPTDIR source=../support/e2e_lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/../support/e2e_lib.sh"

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

# Runs the program as the last job of a subshell that then prints its children's CPU time (bash's
# `times`, second line), so no other tool is needed; sets $status and $cpu_ms.
run_timed() {
  local err=$1 out
  shift
  out=$( (timeout -k 5 60 "$humtone" "$@" 2>"$err"; echo "status $?"; times) | tail -n 3)
  status=$(sed -n 's/^status //p' <<<"$out")
  cpu_ms=$(tail -n 1 <<<"$out" | awk '{ n = 0; for (i = 1; i <= 2; i++) { split($i, t, "m"); n += t[1] * 60000 + t[2] * 1000 } printf "%d\n", n }')
}

echo "== ALSA's default device fails at its first writes (a file in a missing folder)"
# The device opens, and fails once its buffer is written out. Nothing has played: the output is
# unavailable, said once and without a word of a sound server going away, and the tone ends with 2.
sed -i "s|file \"$work/out.raw\"|file \"$work/no-such-folder/out.raw\"|" "$HOME/.asoundrc"
run_timed "$work/failing.err" tone 1000 2000 --speaker=emulated
cat "$work/failing.err"
echo "CPU: $cpu_ms ms"
[ "$status" = 2 ] || fail "the tone on a failing device exited with $status, not 2"
[ "$(wc -l <"$work/failing.err")" -eq 1 ] || fail "not one line for the failing device"
grep -q "^humtone: Sound output is unavailable: .*ALSA's default device failed (.*)" "$work/failing.err" ||
  fail "the line does not name ALSA's default device and its failure"
grep -q "went away" "$work/failing.err" && fail "the failing device is told as a sound server that went away"
[ "$cpu_ms" -lt 1000 ] || fail "the failing device took $cpu_ms ms of CPU"
"$humtone" --speaker=list >"$work/failing-list.txt" 2>&1
cat "$work/failing-list.txt"
grep -q "^emulated  not usable: .*ALSA's default device failed (.*); start a sound server" "$work/failing-list.txt" ||
  fail "the list does not say that the failing device is not usable, and why"
[ "$(wc -l <"$work/failing-list.txt")" -eq 5 ] || fail "the list says more than a line per device"

echo "== ALSA's default device fails after it has played (its file fills the disk)"
# 128 KiB take a third of a second of sound; then every write fails, and so does every new file the
# device opens (the plugin does not truncate, it makes the next name). Said once, tried again at
# growing intervals (little CPU over the tone's 3 s), and at the end what was not heard, status 1.
mkdir -p "$full"
if mount -t tmpfs -o size=128k tmpfs "$full" 2>/dev/null; then
  cat >"$HOME/.asoundrc" <<CONF
pcm.!default {
  type file
  slave.pcm "null"
  file "$full/out.raw"
  format "raw"
  truncate false
}
CONF
  run_timed "$work/full.err" tone 1000 3000 --speaker=emulated
  cat "$work/full.err"
  echo "CPU: $cpu_ms ms for a 3 s tone"
  [ "$status" = 1 ] || fail "the tone on a device that failed for good exited with $status, not 1"
  if [ "$(wc -l <"$work/full.err")" -ne 2 ] ||
    ! grep -q "^humtone: ALSA's default device failed (.*); trying it again$" "$work/full.err" ||
    ! grep -q "^humtone: ALSA's default device failed and did not come back: [0-9]* ms of sound were not heard$" "$work/full.err"; then
    fail "the device that failed after playing is not told in one line and the end's"
  fi
  grep -q "sound server" "$work/full.err" && fail "the failing device is told as a sound server"
  [ "$cpu_ms" -lt 1000 ] || fail "the device failing for 3 s took $cpu_ms ms of CPU"
else
  echo "(no tmpfs could be mounted here: the full disk is not tried)"
fi

[ "$failed" -eq 0 ] && echo "PASS" || echo "FAILED"
exit "$failed"
