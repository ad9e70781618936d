#include "platform/system/bounded_input.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace humtone::platform {
namespace {

// One read asks for at most this much: the string never holds more than the limit and one chunk's
// slack, however fast the source.
constexpr std::size_t kChunkBytes = 16 * 1024;

}  // namespace

InputBytes ReadAtMost(int fd, std::size_t max_bytes, const std::function<void()>& wait_readable) {
    InputBytes input;
    for (;;) {
        // One byte past the limit is enough to know it is passed.
        const std::size_t wanted = std::min(kChunkBytes, max_bytes + 1 - input.bytes.size());
        const std::size_t had = input.bytes.size();
        if (wait_readable) wait_readable();
        input.bytes.resize(had + wanted);
        ssize_t n = 0;
        do {
            n = ::read(fd, input.bytes.data() + had, wanted);
        } while (n < 0 && errno == EINTR);
        input.bytes.resize(had + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
        if (n < 0) {
            input.problem = InputProblem::Unreadable;
            input.error = errno;
            return input;
        }
        if (n == 0) return input;
        if (input.bytes.size() > max_bytes) {
            input.problem = InputProblem::TooLong;
            return input;
        }
    }
}

}  // namespace humtone::platform
