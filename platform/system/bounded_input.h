#pragma once
// Reading an input whole, up to a limit: a tune from a file or from standard input. The bytes are
// read as they come and the reading stops one byte past the limit, so an endless source
// (/dev/zero, `yes`) costs no more memory than the limit, and no more time than reading it.
// Any bytes, text or not: what they mean is the caller's business.

#include <cstddef>
#include <functional>
#include <string>

namespace humtone::platform {

enum class InputProblem {
    None,
    TooLong,          // there is more than max_bytes; `bytes` holds the first max_bytes + 1
    Unreadable,       // the open or a read failed: `error` is the errno
    NotARegularFile,  // a file name that names a folder, a device, a FIFO (file_reader.h only)
};

struct InputBytes {
    std::string bytes;
    InputProblem problem = InputProblem::None;
    int error = 0;
};

// Reads `fd` to its end, or until it has given more than max_bytes. Before each read, when given,
// wait_readable runs (a caller with an event loop runs it until the descriptor can be read, so that
// a signal is taken while the input keeps it waiting). An interrupted read is tried again.
InputBytes ReadAtMost(int fd, std::size_t max_bytes, const std::function<void()>& wait_readable = {});

}  // namespace humtone::platform
