#pragma once
// What the sound output backends share: the monotonic clock in nanoseconds, and a scope in which
// the calling thread blocks every signal, so that the threads a library starts meanwhile inherit a
// full mask and signals reach the program's own threads only.

#include <pthread.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/system/monotonic_clock.h"

namespace humtone::ports {

inline std::int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               platform::MonotonicClock::now().time_since_epoch())
        .count();
}

// A server accepts connections on this Unix socket. A socket left behind by a server that was killed
// still exists, but refuses the connection. Never waits: a server that is stopped (SIGSTOP) leaves
// each connection in its socket's queue, and once the queue is full a blocking connect(2) would wait
// for the server; that full queue (EAGAIN) is a server that is there all the same.
inline bool UnixSocketListening(const std::string& path) {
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

class BlockedSignals {
  public:
    BlockedSignals() {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, &saved_);
    }
    ~BlockedSignals() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
    BlockedSignals(const BlockedSignals&) = delete;
    BlockedSignals& operator=(const BlockedSignals&) = delete;

  private:
    sigset_t saved_{};
};

}  // namespace humtone::ports
