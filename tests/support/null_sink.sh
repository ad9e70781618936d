#!/bin/bash
# Sourced by the sound-server test and the live benchmarks: a headless PipeWire, WirePlumber and the
# PulseAudio bridge, whose default sink is a null sink, recorded from its monitor. Everything lives in
# $work (set by the caller), and every process started is stopped again by its id.
#   null_sink_environment   a runtime and configuration folder of its own under $work
#   start_session_bus       WirePlumber exits without a session D-Bus, and then no stream plays
#   start_server            the server with the null sink as default sink; fails if it does not come up
#   stop_server             what start_server started (the test restarts it; the bus stays)
#   stop_session_bus
#   start_null_sink_session the three above, for a script that needs the server once; fails with the
#                           server
#   start_recording FILE [MS]  records the sink's monitor (48 kHz mono float, MS ms latency, 40 by
#                           default) into FILE; sets $rec
#   stop_recording          ends the recording start_recording began

null_sink_environment() {
  unset HUMTONE_SPEAKER PULSE_SERVER PIPEWIRE_REMOTE
  export XDG_RUNTIME_DIR=$work/run
  mkdir -p -m 700 "$XDG_RUNTIME_DIR"
  # A null sink needs no Bluetooth. WirePlumber's Bluetooth monitor asks logind about seats and, where
  # systemd has never run (a bare chroot, a container), WirePlumber then leaves and no stream plays.
  export XDG_CONFIG_HOME=$work/config
  mkdir -p "$XDG_CONFIG_HOME/wireplumber/bluetooth.lua.d"
  echo 'bluez_monitor.enabled = false' >"$XDG_CONFIG_HOME/wireplumber/bluetooth.lua.d/80-no-bluetooth.lua"
}

start_session_bus() {
  export DBUS_SESSION_BUS_ADDRESS=unix:path=$XDG_RUNTIME_DIR/bus
  dbus-daemon --session --address="$DBUS_SESSION_BUS_ADDRESS" --nofork --nopidfile >>"$work/dbus.log" 2>&1 &
  echo $! >"$work/bus.pid"
  for _ in $(seq 50); do [ -S "$XDG_RUNTIME_DIR/bus" ] && break; sleep 0.1; done
}

stop_session_bus() {
  [ -f "$work/bus.pid" ] || return 0
  kill "$(cat "$work/bus.pid")" 2>/dev/null
  rm -f "$work/bus.pid"
}

start_server() {
  pipewire >>"$work/pipewire.log" 2>&1 &
  echo $! >>"$work/server.pids"
  for _ in $(seq 50); do [ -S "$XDG_RUNTIME_DIR/pipewire-0" ] && break; sleep 0.1; done
  wireplumber >>"$work/wireplumber.log" 2>&1 &
  echo $! >>"$work/server.pids"
  pipewire-pulse >>"$work/pipewire-pulse.log" 2>&1 &
  echo $! >>"$work/server.pids"
  for _ in $(seq 100); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
  pactl load-module module-null-sink sink_name=nullsink rate=48000 channels=2 >/dev/null || return 1
  # WirePlumber must be up for a client's stream to reach the sink.
  for _ in $(seq 100); do pactl set-default-sink nullsink 2>/dev/null && break; sleep 0.1; done
  for _ in $(seq 100); do [ "$(pactl get-default-sink 2>/dev/null)" = nullsink ] && return 0; sleep 0.1; done
  return 1
}

stop_server() {
  local pid
  [ -f "$work/server.pids" ] || return 0
  while read -r pid; do kill "$pid" 2>/dev/null; done <"$work/server.pids"
  while read -r pid; do for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done; done <"$work/server.pids"
  rm -f "$work/server.pids"
}

# The recorder asks for 40 ms unless told: a smaller latency would make the server's graph cycle
# shorter than the one the emulated speaker asks for.
start_recording() {
  parec -d nullsink.monitor --rate=48000 --channels=1 --format=float32le --raw --latency-msec="${2:-40}" >"$1" &
  rec=$!
}

stop_recording() {
  kill -INT "$rec"
  wait "$rec" 2>/dev/null
}

start_null_sink_session() {
  null_sink_environment
  start_session_bus
  start_server
}
