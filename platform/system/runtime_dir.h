#pragma once
// Where the servers of a desktop session listen: sockets in the user's runtime folder
// (XDG_RUNTIME_DIR), or wherever their own variables say. Each lookup takes the environment as a
// function, so that what it finds follows from the variables alone.

#include <functional>
#include <optional>
#include <string>

namespace humtone::platform {

// One variable of an environment: its value, or empty when it is not set.
using EnvironmentLookup = std::function<std::string(const char* name)>;

// The process's own environment. Set and empty read alike: an empty value names nothing.
std::string ProcessEnvironment(const char* name);

// A socket given by name: an absolute name is the path itself; any other lies in `runtime_dir`, and
// without one (unset or empty) there is nowhere to look.
std::optional<std::string> SocketInRuntimeDir(const std::string& name, const std::string& runtime_dir);

// PipeWire's socket, as its clients find it: PIPEWIRE_REMOTE (else "pipewire-0") in
// PIPEWIRE_RUNTIME_DIR, else in XDG_RUNTIME_DIR.
std::optional<std::string> PipeWireSocketPath(const EnvironmentLookup& environment);

// PulseAudio's native socket (pipewire-pulse serves one too): "native" in PULSE_RUNTIME_PATH, else
// "pulse/native" in XDG_RUNTIME_DIR.
std::optional<std::string> PulseSocketPath(const EnvironmentLookup& environment);

// A PulseAudio server named by address (PULSE_SERVER): it may be on another host, where no socket
// of this one shows it.
bool PulseServerNamed(const EnvironmentLookup& environment);

// A Wayland compositor's socket: `display` (WAYLAND_DISPLAY; where it is not set, clients try
// "wayland-0") in XDG_RUNTIME_DIR.
std::optional<std::string> WaylandSocketPath(std::string display, const EnvironmentLookup& environment);

}  // namespace humtone::platform
