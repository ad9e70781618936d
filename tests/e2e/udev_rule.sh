#!/bin/bash
# The PC speaker's udev rule (app/data/udev/70-humtone-pcspkr.rules) against a real kernel, inside
# QEMU's emulated PC with its pcspkr and evdev drivers loaded: `udevadm test` of every input device
#   - with the rule alone: the speaker's event device, and nothing else, is tagged uaccess;
#   - with udev's own rules, and then with the rule among them: the speaker's event device gains the
#     uaccess tag (and the seat tag that 71-seat.rules gives such devices), every other device is
#     tagged exactly as without the rule.
#   usage: udev_rule.sh HUMTONE_BINARY SOURCE_DIR BUILD_DIR
# Needs QEMU, the Debian kernel of tests/qemu/prepare_pc.sh and udevadm (scripts/deps.sh test
# installs them); skips (77) without them.
set -euo pipefail
source_dir=$(readlink -f -- "$2")
rule=$source_dir/app/data/udev/70-humtone-pcspkr.rules

if [ "$(uname -m)" != x86_64 ]; then
  echo "SKIP: the guest PC runs x86_64 programs; this is $(uname -m)"
  exit 77
fi
# shellcheck source-path=SCRIPTDIR source=../support/e2e_lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/../support/e2e_lib.sh"
need_pc udevadm
udevadm=$(command -v udevadm)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# udev's own rules, as this machine has them, go into the guest at their places; the rule under
# test at a place of its own.
cp "$rule" "$work/humtone.rules"
files=(-f "$udevadm" -f "$work/humtone.rules")
for f in /usr/lib/udev/rules.d/*.rules /lib/udev/rules.d/*.rules; do
  [ -f "$f" ] && files+=(-f "$(readlink -f "$f")")
done

cat >"$work/case.sh" <<GUEST
insmod /modules/evdev.ko && insmod /modules/pcspkr.ko
mkdir -p /run/udev /etc/udev /usr/lib/udev/rules.d /lib/udev/rules.d /tmp/udev-rules
mv /usr/lib/udev/rules.d/* /lib/udev/rules.d/* /tmp/udev-rules/ 2>/dev/null
# One line per input device: its current tags (fresh: no database of an earlier run) and its name.
test_all() {
  for d in /sys/class/input/*; do
    rm -rf /run/udev/data /run/udev/tags
    tags=\$($udevadm test --action=add "\$d" 2>/dev/null | sed -n 's/^CURRENT_TAGS=//p')
    name=\$(cat "\$d/device/name" 2>/dev/null || cat "\$d/name" 2>/dev/null)
    echo "UDEV \$1 \${d##*/} tags=\$tags name=\$name"
  done
}
cp $work/humtone.rules /usr/lib/udev/rules.d/70-humtone-pcspkr.rules
test_all alone
rm /usr/lib/udev/rules.d/*
cp /tmp/udev-rules/* /usr/lib/udev/rules.d/
test_all standard
cp $work/humtone.rules /usr/lib/udev/rules.d/70-humtone-pcspkr.rules
test_all with
GUEST
status=0
bash "$source_dir/tests/qemu/run_in_pc.sh" -c "$work/console.log" -o "$work/pc.wav" -t 120 "${files[@]}" \
  -m "$cache/evdev.ko" -m "$cache/pcspkr.ko" "$work/case.sh" >/dev/null 2>&1 || status=$?
lines=$(grep '^UDEV ' "$work/console.log" | tr -d '\r' || true)
echo "$lines"
if [ "$status" -ne 0 ] || [ -z "$lines" ]; then
  echo "FAIL: the emulated PC did not run the udev tests (status $status)"
  tail -n 20 "$work/console.log"
  exit 1
fi

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
speaker=$(awk '$1 == "UDEV" && $2 == "alone" && $3 ~ /^event/ && /name=PC Speaker$/ { print $3 }' <<<"$lines")
[ -n "$speaker" ] || fail "no event device of the PC speaker in the guest"
tags_of() { # <stage> <device>
  awk -v stage="$1" -v dev="$2" '$2 == stage && $3 == dev { sub(/^tags=/, "", $4); print $4 }' <<<"$lines"
}
devices=$(awk '$2 == "alone" { print $3 }' <<<"$lines")
[ "$(wc -w <<<"$devices")" -ge 3 ] || fail "too few input devices to tell the speaker from the others: $devices"
for device in $devices; do
  alone=$(tags_of alone "$device")
  standard=$(tags_of standard "$device")
  with=$(tags_of with "$device")
  if [ "$device" = "$speaker" ]; then
    [[ "$alone" == *:uaccess:* ]] || fail "the rule alone does not tag the speaker's $device uaccess ($alone)"
    [[ "$standard" != *:uaccess:* ]] || fail "udev's own rules tag the speaker's $device uaccess already"
    [[ "$with" == *:uaccess:* && "$with" == *:seat:* ]] ||
      fail "among udev's own rules the speaker's $device is tagged '$with', not uaccess and seat"
  else
    [[ "$alone" != *:uaccess:* ]] || fail "the rule tags $device ($(grep -m1 " $device " <<<"$lines"))"
    [ "$with" = "$standard" ] || fail "the rule changes the tags of $device: '$standard' -> '$with'"
  fi
done
if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "udev rule: the PC speaker's $speaker alone is given to the seat"
