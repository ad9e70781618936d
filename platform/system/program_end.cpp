/*
 * Flushes the open C output streams, then exits without destructors or atexit handlers.
 */
#include "platform/system/program_end.h"

#include <cstdio>
#include <cstdlib>

namespace humtone::platform {

void EndProgram(int status) {
    std::fflush(nullptr);
    std::_Exit(status);
}

}  // namespace humtone::platform
