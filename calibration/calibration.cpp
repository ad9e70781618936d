#include "calibration/calibration.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "engine/module1.h"
#include "platform/system/numbers.h"

namespace humtone::calibration {
namespace {

// Lines end at CR, CR LF or LF. Files written on this system end their lines with LF alone; the
// older CR and CR LF forms read exactly as before.
std::optional<std::string_view> NthLine(std::string_view contents, int n) {
    std::size_t pos = 0;
    for (int line = 1;; ++line) {
        if (pos >= contents.size()) return std::nullopt;
        const std::size_t end = contents.find_first_of("\r\n", pos);
        const std::string_view text =
            contents.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
        if (line == n) return text;
        if (end == std::string_view::npos) return std::nullopt;
        pos = end + 1;
        if (contents[end] == '\r' && pos < contents.size() && contents[pos] == '\n') ++pos;
    }
}

// Closes the descriptor however the read ends.
class ScopedFd {
  public:
    explicit ScopedFd(int fd) : fd_(fd) {}
    ~ScopedFd() {
        if (fd_ >= 0) ::close(fd_);
    }
    ScopedFd(const ScopedFd&) = delete;
    ScopedFd& operator=(const ScopedFd&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

// The first max_bytes of `path` when it is a regular file; nothing for anything else (a FIFO, a
// device, a folder, a missing file) and for a failed read. Nothing here can block: a FIFO or a
// device is never opened for reading when stat sees it, and the open itself does not wait (a FIFO
// swapped in after the stat opens at once, and fstat then refuses it).
std::optional<std::string> ReadRegularFile(const std::string& path, std::size_t max_bytes) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    const ScopedFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    std::string contents(max_bytes, '\0');
    std::size_t filled = 0;
    while (filled < contents.size()) {
        const ssize_t n = ::read(fd.get(), contents.data() + filled, contents.size() - filled);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        filled += static_cast<std::size_t>(n);
    }
    contents.resize(filled);
    return contents;
}

}  // namespace

std::optional<std::int32_t> ParseCalibrationClock(std::string_view contents) {
    const auto line = NthLine(contents, kClockLine);
    if (!line) return std::nullopt;
    std::string_view field = *line;
    field = field.substr(0, field.find(','));
    // Fractions, exponents and a plus sign read as numbers; text that is none gives 0, as a
    // numeric read of text always did. Out of the 32-bit range is a failed read.
    return platform::ToInt32(platform::ParseLeadingNumber(field));
}

void ReadCalibration(const std::string& path) {
    // Seven lines never need more than this; a huge file is cut here.
    constexpr std::size_t kMaxBytes = 1 << 20;
    const auto contents = ReadRegularFile(path, kMaxBytes);
    if (!contents) return;
    if (const auto clock = ParseCalibrationClock(*contents)) Module1::CalibrationClock = *clock;
}

std::string CalibrationReport() {
    if (Module1::CalibrationClock == 0) return "Calibration value is 1193280";
    return "Calibration value is " + platform::NumberText(Module1::CalibrationClock);
}

}  // namespace humtone::calibration
