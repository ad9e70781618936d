#include "platform/ports/sound_servers.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace humtone::ports {
namespace {

std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// A server accepts connections on this Unix socket. A socket left behind by a server that was killed
// still exists, but refuses the connection. Never waits: a server that is stopped (SIGSTOP) leaves
// each connection in its socket's queue, and once the queue is full a blocking connect(2) would wait
// for the server; that full queue (EAGAIN) is a server that is there all the same.
bool UnixSocketListening(const std::string& path) {
    sockaddr_un address{};
    if (path.empty() || path.size() >= sizeof address.sun_path) return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    const bool listening =
        connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 || errno == EAGAIN;
    close(fd);
    return listening;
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
    return UnixSocketListening(path);
}

bool PulseListening() {
    if (const std::string dir = Environment("PULSE_RUNTIME_PATH"); !dir.empty()) {
        return UnixSocketListening(dir + "/native");
    }
    const std::string runtime = Environment("XDG_RUNTIME_DIR");
    return !runtime.empty() && UnixSocketListening(runtime + "/pulse/native");
}

bool SoundServerListens() {
    return PipeWireListening() || !Environment("PULSE_SERVER").empty() || PulseListening();
}

}  // namespace humtone::ports
