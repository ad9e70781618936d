#!/bin/bash
# The real speaker devices against a real kernel, inside QEMU's emulated PC: `--speaker=ports` and
# `--speaker=pcspkr:/dev/input/eventN` (the kernel's own pcspkr driver) each play a timed tone and a
# sweep, are stopped or killed by signals mid-tone, and must leave the right counts in the port log
# and the right frequencies, lengths and silences in the speaker's recording. With the ports held
# the program has no capabilities left, a second program is told the speaker is in use, and a
# program started the way System Info starts one cannot reach the ports.
#   usage: qemu_speaker.sh HUMTONE_BINARY SOURCE_DIR BUILD_DIR
# Needs QEMU and the Debian kernel that scripts/deps.sh test (through tests/qemu/prepare_pc.sh)
# installs and unpacks into the cache; skips (77) without them.
set -euo pipefail
humtone=$(readlink -f -- "$1")
source_dir=$(readlink -f -- "$2")
build_dir=$(readlink -f -- "$3")
rig=$source_dir/tests/qemu

if [ "$(uname -m)" != x86_64 ]; then
  echo "SKIP: the guest PC runs x86_64 programs; this is $(uname -m)"
  exit 77
fi
# shellcheck source-path=SCRIPTDIR source=../support/e2e_lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/../support/e2e_lib.sh"
need_pc python3
out=$build_dir/e2e-qemu-speaker
rm -rf "$out"
mkdir -p "$out"
# The guest's static helper; the program-start probe is built with the tests.
probe=$out/port_probe
cc -static -O2 -o "$probe" "$rig/port_probe.c"
start_probe=$build_dir/tests/program_start_probe
[ -x "$start_probe" ] || { echo "FAIL: $start_probe is not built"; exit 1; }

# The guest script for one device: markers between cases for the port log, a "CASE name status"
# line after each, and silence between the cases for the recording.
write_guest_script() {
  local device=$1
  cat <<GUEST
set -u
unset QT_QPA_PLATFORM HUMTONE_SPEAKER
H=$humtone
P=$probe
S=$start_probe
device=$device
# A latch command for timer counter 1, which nothing uses: a harmless write the port log shows.
mark() { printf '\\100' | dd of=/dev/port bs=1 seek=67 count=1 2>/dev/null; }
# Waits until the trace shows the gate write (0x61 with bits 0 and 1 set), at most 20 s.
wait_for_gate() {
  i=0
  until grep -qE 'out 0x61 0x.[37bf]' "\$1" 2>/dev/null; do
    usleep 10000; i=\$((i + 1)); [ \$i -lt 2000 ] || return 1
  done
}
if [ "\$device" = pcspkr ]; then
  insmod /modules/evdev.ko && insmod /modules/pcspkr.ko
  node=
  for e in /sys/class/input/event*; do
    [ "\$(cat "\$e/device/name")" = "PC Speaker" ] && node=/dev/input/\${e##*/}
  done
  echo "NODE \$node"
  speaker=pcspkr:\$node
else
  speaker=ports
  # Before the first marker: nothing here belongs to a case's stretch of the port log.
  \$S \$P /tmp
  i=0
  until grep -qE 'SEGV|WROTE' /tmp/started 2>/dev/null; do
    usleep 10000; i=\$((i + 1)); [ \$i -lt 1000 ] || break
  done
  echo "CONTROL \$(tail -n 1 /tmp/control)"
  echo "STARTED \$(tail -n 1 /tmp/started)"
fi
\$H --speaker=list

mark; \$H tone 1000 500 --speaker=\$speaker; echo "CASE tone \$?"; usleep 300000
mark; \$H sweep 500 1500 500 200 --speaker=\$speaker; echo "CASE sweep \$?"; usleep 300000
# The same signals and frequencies as SIGNAL_CASES in check_speaker_run.py.
for case in TERM:1200 INT:1400 HUP:1600 SEGV:1800 TSTP:2000; do
  signal=\${case%%:*}
  mark
  # A job of its own, as a shell with job control starts it: a stop is not discarded there.
  \$P pgrun \$H tone \${case##*:} 0 --speaker=\$speaker --trace=/tmp/trace.\$signal &
  pid=\$!
  wait_for_gate /tmp/trace.\$signal || echo "NO GATE \$signal"
  if [ \$signal = TERM ]; then
    grep -E '^(Cap(Prm|Eff|Bnd|Amb)|NoNewPrivs):' /proc/\$pid/status | sed 's/^/CAPS /'
    \$H tone 1000 100 --speaker=\$speaker 2>/tmp/busy.err
    echo "BUSY \$? \$pid"
    sed 's/^/BUSYMSG /' /tmp/busy.err
  fi
  usleep 200000
  kill -\$signal \$pid
  if [ \$signal = TSTP ]; then
    usleep 300000
    grep -q '^State:.*stopped' /proc/\$pid/status && echo "STOPPED TSTP"
    usleep 300000
    kill -CONT \$pid; usleep 100000; kill -TERM \$pid
  else
    usleep 700000  # a tone left sounding would show as a long run
  fi
  wait \$pid
  echo "CASE \$signal \$?"
  usleep 300000
done

if [ "\$device" = pcspkr ]; then
  # With udev's by-path name in place, auto takes the kernel's speaker first.
  mkdir -p /dev/input/by-path
  ln -s "../\${node##*/}" /dev/input/by-path/platform-pcspkr-event-spkr
  \$H --speaker=list
  mark; \$H tone 1500 300; echo "CASE auto \$?"; usleep 300000
fi
GUEST
}

failed=0
for device in ports pcspkr; do
  echo "=== --speaker=$device"
  write_guest_script "$device" > "$out/$device.sh"
  set +e
  "$rig/run_in_pc.sh" -o "$out/$device.wav" -p "$out/$device.ports" -c "$out/$device.console" -t 120 \
    -f "$humtone" -f "$probe" -f "$start_probe" -m "$cache/evdev.ko" -m "$cache/pcspkr.ko" "$out/$device.sh"
  status=$?
  set -e
  grep -E '^(CASE|NODE|NO GATE|STOPPED|CAPS|BUSY|CONTROL|STARTED|PROBE|humtone:)' "$out/$device.console" || true
  if [ $status -ne 0 ]; then
    echo "FAIL: the guest script ended with status $status"
    failed=1
    continue
  fi
  python3 "$rig/check_speaker_run.py" "$device" "$out/$device.console" "$out/$device.ports" "$out/$device.wav" ||
    failed=1
done
[ $failed -eq 0 ] || { echo "FAIL: see $out"; exit 1; }
echo PASS
