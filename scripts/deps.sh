#!/bin/bash
# Installs, with apt, whatever Humtone needs that this Debian 12 machine does not have yet.
#   scripts/deps.sh run     what building and running the program needs
#   scripts/deps.sh test    that, plus what the tests need (sound server, emulated PC, checkers,
#                           clang-format), and the emulated PC's kernel, downloaded into its cache
set -euo pipefail
cd "$(dirname "$0")/.."

run_packages=(
  build-essential cmake ninja-build pkg-config git ca-certificates
  qt6-base-dev libgl-dev libpipewire-0.3-dev libasound2-dev libasound2-plugins libpulse-dev libcap-dev
  libsndfile1-dev libwayland-dev
  fonts-dejavu-core fonts-dejavu-extra
)
test_packages=(
  googletest libgtest-dev python3 python3-numpy xvfb xauth x11-utils xdotool imagemagick
  pipewire pipewire-bin pipewire-pulse wireplumber dbus pulseaudio-utils
  qemu-system-x86 busybox-static cpio kmod udev
  clang clang-format libclang-rt-14-dev appstream desktop-file-utils man-db file dpkg-dev
  debhelper lintian bash-completion zsh debootstrap
  sox libsox-fmt-pulse bc locales libcap2-bin procps
  at-spi2-core gir1.2-atspi-2.0 python3-gi weston qt6-wayland
  abcmidi midicsv
)

packages=("${run_packages[@]}")
[ "${1:-run}" = test ] && packages+=("${test_packages[@]}")

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null | grep -qx installed || missing+=("$p")
done

sudo=()
[ "$(id -u)" -ne 0 ] && sudo=(sudo)
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}" >&2
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The tests run some binaries a second time under a comma-decimal locale.
if [ "${1:-run}" = test ] && ! locale -a 2>/dev/null | grep -qix 'de_DE\.utf-\?8'; then
  "${sudo[@]}" sed -i 's/^# *\(de_DE\.UTF-8 UTF-8\)/\1/' /etc/locale.gen
  grep -qx 'de_DE.UTF-8 UTF-8' /etc/locale.gen || echo 'de_DE.UTF-8 UTF-8' | "${sudo[@]}" tee -a /etc/locale.gen >/dev/null
  "${sudo[@]}" locale-gen >/dev/null
fi

# The emulated PC's kernel and modules (tests/e2e/qemu_speaker.sh); a no-op once they are cached.
if [ "${1:-run}" = test ] && [ "$(uname -m)" = x86_64 ]; then
  tests/qemu/prepare_pc.sh >/dev/null
fi
