#include "platform/emulated/sound_servers.h"

#include <cstdlib>
#include <string>

#include "platform/system/unix_socket.h"

namespace humtone::ports {
namespace {

std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

}  // namespace

bool PipeWireListening() {
    std::string path = Environment("PIPEWIRE_REMOTE");
    if (path.empty()) path = "pipewire-0";
    if (path.front() != '/') {
        std::string dir = Environment("PIPEWIRE_RUNTIME_DIR");
        if (dir.empty()) dir = Environment("XDG_RUNTIME_DIR");
        if (dir.empty()) return false;
        path = dir + "/" + path;
    }
    return platform::UnixSocketAnswers(path);
}

bool PulseListening() {
    if (const std::string dir = Environment("PULSE_RUNTIME_PATH"); !dir.empty()) {
        return platform::UnixSocketAnswers(dir + "/native");
    }
    const std::string runtime = Environment("XDG_RUNTIME_DIR");
    return !runtime.empty() && platform::UnixSocketAnswers(runtime + "/pulse/native");
}

bool SoundServerListens() {
    return PipeWireListening() || !Environment("PULSE_SERVER").empty() || PulseListening();
}

}  // namespace humtone::ports
