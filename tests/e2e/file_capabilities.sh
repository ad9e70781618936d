#!/bin/bash
# A copy of humtone given CAP_SYS_RAWIO as a file capability, started by an ordinary user, refuses to
# run: one line on standard error, status 2. So does a setuid copy.
# Usage: file_capabilities.sh HUMTONE SOURCE_DIR BINARY_DIR
set -uo pipefail
humtone=$1

if [ "$(id -u)" -ne 0 ] || ! command -v setcap >/dev/null || ! command -v runuser >/dev/null; then
  echo "SKIP: needs root, setcap (libcap2-bin) and runuser" >&2
  exit 77
fi
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
chmod 755 "$dir"
failures=0

check_refuses() {  # NAME
  local name=$1 err status lines
  err=$(runuser -u nobody -- "$dir/humtone" tone 1000 1 --speaker=silent 2>&1 >/dev/null)
  status=$?
  lines=$(printf '%s\n' "$err" | grep -c .)
  if [ "$status" -ne 2 ] || [ "$lines" -ne 1 ] || ! grep -q "refusing to run" <<<"$err"; then
    echo "FAIL: $name: status $status, $lines lines: $err" >&2
    failures=$((failures + 1))
  else
    echo "ok: $name: $err"
  fi
}

install -m 755 "$humtone" "$dir/humtone"
# The same copy without rights runs, as that user: the refusal below is the rights' doing.
if ! runuser -u nobody -- "$dir/humtone" tone 1000 1 --speaker=silent; then
  echo "FAIL: the plain copy does not run as nobody" >&2
  exit 1
fi

if ! setcap cap_sys_rawio+ep "$dir/humtone" 2>"$dir/setcap.err"; then
  # Only a file system without extended attributes (security.capability) excuses this.
  if grep -qi "not supported" "$dir/setcap.err"; then
    echo "SKIP: this file system holds no file capabilities: $(cat "$dir/setcap.err")" >&2
    exit 77
  fi
  echo "FAIL: setcap: $(cat "$dir/setcap.err")" >&2
  exit 1
fi
check_refuses "cap_sys_rawio+ep"

setcap -r "$dir/humtone"
chown root:root "$dir/humtone"
chmod 4755 "$dir/humtone"
check_refuses "setuid root"

exit $((failures > 0))
