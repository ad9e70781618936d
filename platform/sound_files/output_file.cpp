#include "platform/sound_files/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "platform/system/shown_argument.h"

namespace humtone::ports {
namespace {

// As many links as the kernel itself follows in one path before it gives up with ELOOP.
constexpr int kMaxLinks = 40;
// A temporary name is the target's with 8 characters more; a longer one would pass NAME_MAX.
constexpr std::size_t kMaxNameForTemporary = NAME_MAX - 8;

// The name as typed, fit for a one-line message (shortened, control bytes escaped).
std::string Problem(const std::string& path, int error) {
    return "Cannot write " + platform::ShownArgument(path) + ": " + std::strerror(error) + ".";
}

std::string Folder(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string Name(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The file a chain of symbolic links ends at; the path itself when it is no link or does not exist.
// False with errno when the chain does not end (ELOOP) or a link cannot be read.
bool FollowLinks(std::string& path) {
    for (int i = 0; i <= kMaxLinks; ++i) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
        std::string target(PATH_MAX, '\0');
        const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
        if (n < 0) return false;
        target.resize(static_cast<std::size_t>(n));
        path = target.starts_with('/') ? target : Folder(path) + "/" + target;
    }
    errno = ELOOP;
    return false;
}

// The mode a file made now would get: 0666 less the umask. Read from the kernel's status of this
// process, which leaves the umask alone; where that is missing, set and restored at once.
mode_t NewFileMode() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (!line.starts_with("Umask:")) continue;
        const unsigned long mask = std::strtoul(line.c_str() + 6, nullptr, 8);
        return static_cast<mode_t>(0666 & ~mask);
    }
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

}  // namespace

bool OutputFile::WritesInPlace(const std::string& path) {
    if (path == "-") return true;
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
}

OutputFile::OpenResult OutputFile::Open(const std::string& path) {
    std::unique_ptr<OutputFile> file(new OutputFile);
    file->target_ = path;
    if (path == "-") {
        file->stream_ = stdout;
        return {std::move(file), {}};
    }
    std::string final_path = path;
    struct stat st {};
    const bool exists = ::stat(path.c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode)) {
        // A device, a FIFO, a terminal: written where it is, as the shell's ">" would. Opened by the
        // name given, so that the kernel follows its links (/dev/stdout names a pipe by a link no
        // path can spell).
        const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) return {nullptr, Problem(path, errno)};
        file->stream_ = ::fdopen(fd, "wb");
        if (file->stream_ == nullptr) {
            const int error = errno;
            ::close(fd);
            return {nullptr, Problem(path, error)};
        }
        file->owns_stream_ = true;
        return {std::move(file), {}};
    }
    if (exists) {
        // The file itself, whatever links lead to it: the links stay and name the new file.
        char* real = ::realpath(path.c_str(), nullptr);
        if (real == nullptr) return {nullptr, Problem(path, errno)};
        final_path = real;
        std::free(real);
    } else if (errno != ENOENT || !FollowLinks(final_path)) {
        // A link that names no file yet makes that file.
        return {nullptr, Problem(path, errno)};
    }
    // A file this user could not overwrite is not replaced behind its back either.
    if (exists && ::access(final_path.c_str(), W_OK) != 0) return {nullptr, Problem(path, errno)};
    const std::string folder = Folder(final_path);
    const std::string name = Name(final_path);
    std::string temporary =
        folder + "/." + (name.size() <= kMaxNameForTemporary ? name : std::string("humtone")) + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0 && exists) {
        // The file may be writable where its folder is not; it is still never written half.
        return {nullptr, "Cannot write " + platform::ShownArgument(path) +
                             ": the new file cannot be made beside it in " + platform::ShownArgument(folder) +
                             ": " + std::strerror(errno) + "."};
    }
    if (fd < 0) return {nullptr, Problem(path, errno)};
    file->temporary_ = temporary;
    file->final_ = final_path;
    if (exists) {
        // The owner can only be kept by root (or when it is this user); the mode always can.
        [[maybe_unused]] const int owned = ::fchown(fd, st.st_uid, st.st_gid);
        ::fchmod(fd, st.st_mode & 07777);
    } else {
        ::fchmod(fd, NewFileMode());
    }
    file->stream_ = ::fdopen(fd, "wb");
    if (file->stream_ == nullptr) {
        const int error = errno;
        ::close(fd);
        ::unlink(temporary.c_str());
        file->temporary_.clear();
        return {nullptr, Problem(path, error)};
    }
    file->owns_stream_ = true;
    return {std::move(file), {}};
}

OutputFile::~OutputFile() {
    discard();
}

std::string OutputFile::commit() {
    if (stream_ == nullptr) return {};
    int error = 0;
    if (std::fflush(stream_) != 0) error = errno;
    // A write that failed earlier, while its buffer went out ahead of the end, is not forgotten.
    if (error == 0 && std::ferror(stream_) != 0) error = EIO;
    // The bytes reach the disk before the name does, so a crash never leaves a short file in place.
    if (error == 0 && !temporary_.empty() && ::fsync(::fileno(stream_)) != 0) error = errno;
    if (owns_stream_ && std::fclose(stream_) != 0 && error == 0) error = errno;
    stream_ = nullptr;
    if (error == 0 && !temporary_.empty() && std::rename(temporary_.c_str(), final_.c_str()) != 0)
        error = errno;
    if (error != 0) {
        discard();
        return Problem(target_, error);
    }
    temporary_.clear();
    return {};
}

void OutputFile::discard() {
    if (stream_ != nullptr && owns_stream_) std::fclose(stream_);
    stream_ = nullptr;
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
    temporary_.clear();
}

}  // namespace humtone::ports
