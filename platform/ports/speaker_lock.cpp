#include "platform/ports/speaker_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace humtone::ports {
namespace {

// Where lock files go: the system's folder for them, then its parent when a container has no
// /run/lock. Both are shared by every user, as the speaker is.
constexpr const char* kLockFolders[] = {"/run/lock", "/run", "/tmp"};

struct flock WholeFile(short type) {
    struct flock lock;
    std::memset(&lock, 0, sizeof lock);
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;  // to the end, however the file grows
    return lock;
}

}  // namespace

SpeakerLock::Outcome SpeakerLock::LockNode(int fd) {
    struct flock lock = WholeFile(F_WRLCK);
    if (::fcntl(fd, F_SETLK, &lock) == 0) return {true, false, 0, 0};
    const int error = errno;
    if (error != EACCES && error != EAGAIN) return {false, false, 0, error};
    // Someone holds it: ask who. It may have let go in between; then one more try.
    struct flock holder = WholeFile(F_WRLCK);
    if (::fcntl(fd, F_GETLK, &holder) == 0 && holder.l_type != F_UNLCK) return {false, true, holder.l_pid, 0};
    if (::fcntl(fd, F_SETLK, &lock) == 0) return {true, false, 0, 0};
    return {false, true, 0, errno};
}

SpeakerLock::Outcome SpeakerLock::LockNamed(const std::string& name, SpeakerLock& lock) {
    int last_error = ENOENT;
    for (const char* folder : kLockFolders) {
        const std::string path = std::string(folder) + "/" + name;
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0) {
            last_error = errno;
            continue;
        }
        const Outcome outcome = LockNode(fd);
        if (!outcome.held) {
            ::close(fd);
            if (outcome.busy) return outcome;
            last_error = outcome.error;
            continue;
        }
        lock = SpeakerLock();
        lock.fd_ = fd;
        return outcome;
    }
    return {false, false, 0, last_error};
}

SpeakerLock::~SpeakerLock() {
    if (fd_ >= 0) ::close(fd_);
}

SpeakerLock::SpeakerLock(SpeakerLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

SpeakerLock& SpeakerLock::operator=(SpeakerLock&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

std::string InUseText(const SpeakerLock::Outcome& outcome) {
    if (outcome.owner > 0) return "in use by process " + std::to_string(outcome.owner);
    return "in use by another process";
}

}  // namespace humtone::ports
