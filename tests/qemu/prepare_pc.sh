#!/bin/bash
# Downloads what run_in_pc.sh needs besides its packages (QEMU, a static busybox, cpio and python3,
# which scripts/deps.sh test installs): a Debian kernel with its evdev and pcspkr modules, unpacked
# (not installed) into the cache folder. scripts/deps.sh test calls it; about 90 MB is downloaded the
# first time, and later calls find everything and return.
#   usage: prepare_pc.sh            prints the cache folder on success
set -euo pipefail
CACHE=${HUMTONE_PC_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/humtone-pc}
mkdir -p "$CACHE"

missing=()
command -v qemu-system-x86_64 >/dev/null || missing+=(qemu-system-x86)
[ -x /bin/busybox ] || missing+=(busybox-static)
command -v cpio >/dev/null || missing+=(cpio)
command -v python3 >/dev/null || missing+=(python3)
if [ ${#missing[@]} -gt 0 ]; then
  echo "prepare_pc.sh: needs ${missing[*]}; scripts/deps.sh test installs them" >&2
  exit 1
fi

if [ ! -s "$CACHE/vmlinux" ] || [ ! -s "$CACHE/evdev.ko" ] || [ ! -s "$CACHE/pcspkr.ko" ]; then
  kernel_package() {
    apt-cache depends linux-image-amd64 2>/dev/null | sed -n 's/^ *Depends: \(linux-image-[0-9][^ ]*\)$/\1/p' | head -n 1
  }
  pkg=$(kernel_package)
  if [ -z "$pkg" ]; then apt-get update -qq; pkg=$(kernel_package); fi
  [ -n "$pkg" ] || { echo "prepare_pc.sh: apt knows no linux-image-amd64" >&2; exit 1; }
  work=$(mktemp -d "$CACHE/unpack.XXXXXX")
  trap 'rm -rf "$work"' EXIT
  # apt-get download writes into the current folder; the _apt user may not enter a root-owned one.
  chmod 755 "$work"
  (cd "$work" && apt-get download "$pkg" >/dev/null 2>&1) || (cd "$work" && apt-get download "$pkg" >/dev/null)
  dpkg-deb -x "$work"/"$pkg"_*.deb "$work/root"
  # QEMU boots an uncompressed ELF kernel directly, seconds faster than the bzImage under TCG.
  python3 - "$work"/root/boot/vmlinuz-* "$work/vmlinux" <<'PY'
import lzma, sys
image = open(sys.argv[1], "rb").read()
start = image.find(b"\xfd7zXZ\x00")
if start < 0:
    sys.exit("no xz-compressed kernel inside " + sys.argv[1])
open(sys.argv[2], "wb").write(lzma.LZMADecompressor(format=lzma.FORMAT_XZ).decompress(image[start:]))
PY
  for module in evdev pcspkr; do
    found=$(find "$work/root/lib/modules" -name "$module.ko*" | head -n 1)
    [ -n "$found" ] || { echo "prepare_pc.sh: $pkg has no $module module" >&2; exit 1; }
    case $found in
      *.xz) python3 -c 'import lzma, sys; sys.stdout.buffer.write(lzma.open(sys.argv[1]).read())' "$found" \
              > "$work/$module.ko" ;;
      *.zst) zstd -qdc "$found" > "$work/$module.ko" ;;
      *) cp "$found" "$work/$module.ko" ;;
    esac
  done
  mv "$work/evdev.ko" "$work/pcspkr.ko" "$CACHE/"
  mv "$work/vmlinux" "$CACHE/vmlinux"  # last: its presence means the cache is complete
fi
echo "$CACHE"
