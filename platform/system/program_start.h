#pragma once
// Starting another program: detached, without this one's rights. Which program a command names
// is the window's business (platform/toolkit/program_launch.h); this is the system's part.

#include <string>
#include <vector>

namespace humtone::platform {

// Starts the program file argv[0] with the arguments argv, detached: in a session of its own, a
// grandchild that nobody waits for, with no shell in between. True when it runs: an exec failure
// (a broken interpreter line, say) comes back, and is false. The program gets no I/O port rights
// from this one, and neither the signals this one ignores or blocks.
bool StartDetached(const std::vector<std::string>& argv);

// Gives up every I/O port right of the calling thread (async-signal-safe; nothing to give up is
// fine). The children this program starts call it before exec.
void RevokePortRights() noexcept;

}  // namespace humtone::platform
