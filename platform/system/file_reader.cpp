/*
 * Checks the name, opens it, checks again what was opened, then leaves the bounded reading to
 * ReadAtMost. The UniqueFd closes the descriptor on every return after the open.
 */
#include "platform/system/file_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace humtone::platform {
namespace {

InputBytes Problem(InputProblem problem, int error = 0) {
    InputBytes input;
    input.problem = problem;
    input.error = error;
    return input;
}

bool LargerThan(const struct stat& info, std::size_t max_bytes) {
    // The sign is tested before the cast, which would turn a negative size into a huge one.
    return info.st_size < 0 || static_cast<std::size_t>(info.st_size) > max_bytes;
}

}  // namespace

void UniqueFd::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

InputBytes ReadFileAtMost(const std::string& path, std::size_t max_bytes, OverLimit over) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return Problem(InputProblem::Unreadable, errno);
    if (!S_ISREG(info.st_mode)) return Problem(InputProblem::NotARegularFile);
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.valid()) return Problem(InputProblem::Unreadable, errno);
    if (::fstat(fd.get(), &info) != 0) return Problem(InputProblem::Unreadable, errno);
    if (!S_ISREG(info.st_mode)) return Problem(InputProblem::NotARegularFile);
    // Refused by its size, the file is not read: a huge file costs nothing.
    if (over == OverLimit::Refuse && LargerThan(info, max_bytes)) return Problem(InputProblem::TooLong);
    InputBytes input = ReadAtMost(fd.get(), max_bytes);
    // ReadAtMost keeps one byte past the limit: with max_bytes 4, a 9-byte file gives 5 bytes, cut
    // here to 4, and the problem stays TooLong.
    if (over == OverLimit::KeepFirst && input.bytes.size() > max_bytes) input.bytes.resize(max_bytes);
    return input;
}

}  // namespace humtone::platform
