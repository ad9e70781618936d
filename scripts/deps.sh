#!/bin/bash
# Installs, with apt, whatever Humtone needs that this Debian 12 machine does not have yet.
#   scripts/deps.sh run     what building and running the program needs
#   scripts/deps.sh test    that, plus what the tests need (sound server, emulated PC, checkers)
set -euo pipefail

run_packages=(
  build-essential cmake ninja-build pkg-config git ca-certificates
  qt6-base-dev libgl-dev libpipewire-0.3-dev libasound2-dev libasound2-plugins
  fonts-dejavu-core fonts-dejavu-extra
)
test_packages=(
  googletest libgtest-dev python3 python3-numpy xvfb xauth x11-utils imagemagick
  pipewire pipewire-bin pipewire-pulse wireplumber dbus pulseaudio-utils
  qemu-system-x86 busybox-static cpio kmod
  clang libclang-rt-14-dev appstream desktop-file-utils man-db file dpkg-dev
  sox libsox-fmt-pulse bc
)

packages=("${run_packages[@]}")
[ "${1:-run}" = test ] && packages+=("${test_packages[@]}")

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null | grep -qx installed || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -ne 0 ] && sudo=(sudo)
echo "Installing: ${missing[*]}" >&2
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
