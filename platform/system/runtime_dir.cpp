/*
 * Works out socket paths from environment variables alone, without touching the file system. Each
 * lookup picks a name and a folder, and SocketInRuntimeDir joins them. A returned path does not
 * mean that a server listens there.
 */
#include "platform/system/runtime_dir.h"

#include <cstdlib>

namespace humtone::platform {

std::string ProcessEnvironment(const char* name) {
    const char* value = std::getenv(name);
    // getenv gives null for an unset variable, and a std::string cannot be made from null.
    return value != nullptr ? value : "";
}

std::optional<std::string> SocketInRuntimeDir(const std::string& name, const std::string& runtime_dir) {
    // Tested before the folder, so an absolute PIPEWIRE_REMOTE works even with no runtime folder
    // set.
    if (!name.empty() && name.front() == '/') return name;
    if (runtime_dir.empty()) return std::nullopt;
    return runtime_dir + "/" + name;
}

std::optional<std::string> PipeWireSocketPath(const EnvironmentLookup& environment) {
    std::string name = environment("PIPEWIRE_REMOTE");
    if (name.empty()) name = "pipewire-0";
    std::string dir = environment("PIPEWIRE_RUNTIME_DIR");
    if (dir.empty()) dir = environment("XDG_RUNTIME_DIR");
    return SocketInRuntimeDir(name, dir);
}

std::optional<std::string> PulseSocketPath(const EnvironmentLookup& environment) {
    // This folder replaces the "pulse" one, so /run/p gives /run/p/native.
    if (const std::string dir = environment("PULSE_RUNTIME_PATH"); !dir.empty()) return dir + "/native";
    return SocketInRuntimeDir("pulse/native", environment("XDG_RUNTIME_DIR"));
}

bool PulseServerNamed(const EnvironmentLookup& environment) {
    return !environment("PULSE_SERVER").empty();
}

std::optional<std::string> WaylandSocketPath(std::string display, const EnvironmentLookup& environment) {
    if (display.empty()) display = "wayland-0";
    return SocketInRuntimeDir(display, environment("XDG_RUNTIME_DIR"));
}

}  // namespace humtone::platform
