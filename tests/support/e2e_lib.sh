#!/bin/bash
# Sourced by the end-to-end scripts (tests/e2e/*.sh): the pieces they share. It lives here, not
# beside them, as every tests/e2e/*.sh is a test of its own. A caller keeps its scratch folder in
# $work and the processes it starts in the array pids, which it stops with stop_started.
#   fail TEXT                   prints FAIL TEXT and marks the run failed ($failed)
#   wait_until TRIES CMD...     polls CMD every 50 ms, at most TRIES times
#   need_commands CMD...        adds each command that is not installed to the array need
#   skip_if_needed              exits 77 (skipped) when need names anything
#   start_xvfb [OPTION...]      an Xvfb of its own; sets $display (":N") and $xvfb_pid
#   wait_for_xdotool DISPLAY    until xdotool reaches the display, at most 10 s
#   stop_started                stops every process in pids, by id, and waits for each
#   need_pc [CMD...]            the emulated PC's tools (and CMD...), and the kernel files
#                               scripts/deps.sh test downloads: exits 77 naming what is missing;
#                               sets $cache and exports HUMTONE_PC_CACHE
# shellcheck disable=SC2034,SC2154  # failed, display and xvfb_pid are the caller's; so are work and pids

failed=0
fail() { echo "FAIL $*"; failed=1; }

wait_until() {
  local tries=$1
  shift
  for _ in $(seq "$tries"); do "$@" && return 0; sleep 0.05; done
  return 1
}

need_commands() {
  local c
  for c; do command -v "$c" >/dev/null || need+=("$c"); done
}

skip_if_needed() {
  if [ ${#need[@]} -gt 0 ]; then
    echo "SKIP: missing ${need[*]} (scripts/deps.sh test installs them)"
    exit 77
  fi
}

# Xvfb picks a free display and writes its number to $work/display once it listens; this waits up
# to 10 s for that, and fails when it did not come.
start_xvfb() {
  Xvfb -displayfd 3 -nolisten tcp "$@" -screen 0 1024x768x24 3>"$work/display" >"$work/xvfb.log" 2>&1 &
  xvfb_pid=$!
  pids+=("$xvfb_pid")
  for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
  display=:$(cat "$work/display")
  [ -s "$work/display" ]
}

wait_for_xdotool() {
  for _ in $(seq 100); do DISPLAY=$1 xdotool getmouselocation >/dev/null 2>&1 && return 0; sleep 0.1; done
  return 1
}

stop_started() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
}

need_pc() {
  cache=${HUMTONE_PC_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/humtone-pc}
  local missing=() tool file
  for tool in qemu-system-x86_64 cpio "$@"; do command -v "$tool" >/dev/null || missing+=("$tool"); done
  [ -x /bin/busybox ] || missing+=(/bin/busybox)
  for file in vmlinux evdev.ko pcspkr.ko; do [ -s "$cache/$file" ] || missing+=("$cache/$file"); done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "SKIP: missing ${missing[*]} (scripts/deps.sh test installs and downloads them)"
    exit 77
  fi
  export HUMTONE_PC_CACHE=$cache
}
