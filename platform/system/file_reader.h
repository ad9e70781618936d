#pragma once
// Reading a regular file whole without ever waiting on it, and the holder that closes a descriptor
// however a read ends. A settings file, the calibration file and a tune file are all read here: a
// name that turns out to be a FIFO, a device or a folder is refused, never opened for reading.

#include <cstddef>
#include <string>

#include "platform/system/bounded_input.h"

namespace humtone::platform {

// Owns one file descriptor and closes it when it goes. -1 holds nothing.
class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Gives the descriptor up without closing it.
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Closes the descriptor held, if any, and holds `fd` instead.
    void reset(int fd = -1);

  private:
    int fd_ = -1;
};

// What a file larger than the limit gives.
enum class OverLimit {
    Refuse,     // TooLong; a file already larger is not read at all (`bytes` stays empty)
    KeepFirst,  // TooLong, with its first max_bytes in `bytes`: a reader that needs only its head
};

// The regular file `path`, up to max_bytes. Nothing here can block: the name is looked at (stat)
// before it is opened, so a FIFO or a device is refused (NotARegularFile) without being opened at
// all; the open does not wait (a FIFO swapped in after the look opens at once) and fstat checks what
// was really opened. A missing or unreadable file is Unreadable with its errno. The file is read
// to its end all the same (it may grow while it is read): past max_bytes it is TooLong.
InputBytes ReadFileAtMost(const std::string& path, std::size_t max_bytes, OverLimit over = OverLimit::Refuse);

}  // namespace humtone::platform
