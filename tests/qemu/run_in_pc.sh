#!/bin/bash
# Runs a shell script as root inside QEMU's emulated PC (software emulation, so that QEMU itself sees
# every port write) and keeps what the PC speaker played and what the guest wrote to its ports.
#
#   usage: run_in_pc.sh [-o out.wav] [-p ports.log] [-c console.log] [-t seconds] [-f file]...
#                       [-m module.ko]... script.sh
#     -o  the speaker's sound, 44100 Hz 16-bit stereo (default ./pc-speaker.wav)
#     -p  every guest write to the timer (0x40-0x43) and to port 0x61: "host_seconds port value"
#     -c  the guest's console: the script's output and the kernel's messages
#     -t  the script's time limit inside the guest (default 60 s)
#     -f  a program or file, copied to the same path in the guest with the shared libraries ldd
#         lists for it
#     -m  a kernel module, copied to /modules/ in the guest (insmod it from the script)
# The script runs under busybox sh in / with PATH=/bin. Exit status: the script's own, 137 when the
# time limit killed it, 125 when none was seen (the guest did not boot, or QEMU failed).
# prepare_pc.sh must have run first; HUMTONE_PC_CACHE names its cache folder.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
CACHE=${HUMTONE_PC_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/humtone-pc}
wav=$PWD/pc-speaker.wav
ports_log=
console_log=
limit_s=60
files=()
modules=()
while getopts o:p:c:t:f:m: opt; do
  case $opt in
    o) wav=$(readlink -f -- "$OPTARG") ;;
    p) ports_log=$(readlink -f -- "$OPTARG") ;;
    c) console_log=$(readlink -f -- "$OPTARG") ;;
    t) limit_s=$OPTARG ;;
    f) files+=("$(readlink -f -- "$OPTARG")") ;;
    m) modules+=("$(readlink -f -- "$OPTARG")") ;;
    *) sed -n '4,10s/^# \{0,1\}//p' "$0" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
[ $# -eq 1 ] || { sed -n '4,10s/^# \{0,1\}//p' "$0" >&2; exit 2; }
script=$1
[ -s "$CACHE/vmlinux" ] || { echo "run_in_pc.sh: no kernel in $CACHE; run $here/prepare_pc.sh" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root=$work/root
mkdir -p "$root"/{bin,proc,sys,dev,tmp,modules}

# A file and the libraries (and dynamic loader) it needs, each at its own path.
copy_with_libraries() {
  local file=$1 lib
  mkdir -p "$root$(dirname "$file")"
  cp -L "$file" "$root$file"
  for lib in $(ldd "$file" 2>/dev/null | grep -o '/[^ ]*' | sort -u); do
    [ -e "$root$lib" ] && continue
    mkdir -p "$root$(dirname "$lib")"
    cp -L "$lib" "$root$lib"
  done
}
cp /bin/busybox "$root/bin/busybox"
for f in ${files[@]+"${files[@]}"}; do copy_with_libraries "$f"; done
for m in ${modules[@]+"${modules[@]}"}; do cp "$m" "$root/modules/"; done
cp "$script" "$root/case.sh"

cat > "$root/init" <<INIT
#!/bin/busybox sh
/bin/busybox --install -s /bin
export PATH=/bin HOME=/tmp TERM=dumb
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
# QEMU's WAV writer records only while some sound card voice is active; one write to the AdLib's
# address port (0x388) starts one, so the silences between tones are recorded too.
printf '\\001' | dd of=/dev/port bs=1 seek=904 count=1 2>/dev/null
usleep 100000
cd /
timeout -s KILL $limit_s sh /case.sh
echo "CASE_EXIT=\$?"
usleep 300000
poweroff -f
INIT
chmod 755 "$root/init"
(cd "$root" && find . | cpio -o -H newc --quiet | gzip -1 > "$work/initrd.gz")

trace=()
[ -n "$ports_log" ] && trace=(-trace "enable=memory_region_ops_write,file=$work/trace.log")
rm -f "$wav"
set +e
# TCG, not KVM: with KVM the timer chip lives in the host kernel and QEMU would not see its ports.
# -icount: the guest's clock counts executed instructions (4 ns each) instead of following the host's,
# and skips ahead while the guest sleeps. Lengths in the recording are then the guest's own, however
# busy the host is (with the host's clock a 500 ms tone measured 479 to 509 ms on a loaded machine).
timeout -k 5 $((limit_s + 90)) qemu-system-x86_64 \
  -accel tcg -icount shift=2,sleep=off -machine pc,pcspk-audiodev=snd0 -m 1024 -nodefaults -display none -no-reboot \
  -audiodev "wav,id=snd0,path=$wav,out.frequency=44100,out.channels=2,out.format=s16,timer-period=1000" \
  -device adlib,audiodev=snd0 \
  -chardev "file,id=console,path=$work/console.raw" -serial chardev:console \
  -kernel "$CACHE/vmlinux" -initrd "$work/initrd.gz" -append "console=ttyS0 quiet panic=1" \
  -msg timestamp=on ${trace[@]+"${trace[@]}"} </dev/null >"$work/qemu.out" 2>&1
qemu_status=$?
set -e
tr -d '\000\r' < "$work/console.raw" > "$work/console.log"
[ -n "$console_log" ] && cp "$work/console.log" "$console_log"
if [ -n "$ports_log" ]; then
  # "PID@SECONDS:memory_region_ops_write cpu N mr 0x... addr 0x61 value 0x3 size 1 name 'pcspk'"
  sed -n "s/^[0-9]*@\([0-9.]*\):memory_region_ops_write .* addr \(0x[0-9a-f]*\) value \(0x[0-9a-f]*\) size 1 name '\(pit\|pcspk\)'.*/\1 \2 \3/p" \
    "$work/trace.log" > "$ports_log"
fi
status=$(sed -n 's/^CASE_EXIT=\([0-9]*\)$/\1/p' "$work/console.log" | tail -n 1)
if [ -z "$status" ]; then
  echo "run_in_pc.sh: the script never finished (QEMU status $qemu_status); last console lines:" >&2
  tail -n 20 "$work/console.log" >&2
  cat "$work/qemu.out" >&2
fi
exit "${status:-125}"
