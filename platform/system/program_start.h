#pragma once
// Starting this program (its standard descriptors) and another program: detached, without this
// one's rights. Which program a text names is the window's business
// (platform/toolkit/program_launch.h); this is the system's part.

#include <string>
#include <vector>

namespace humtone::platform {

// Opens /dev/null on each of the standard descriptors 0, 1 and 2 that is closed: for reading on 0,
// for writing on 1 and 2. Called first thing in main, before anything opens a file: the kernel gives
// the lowest free number to the next descriptor made, so with one of them closed an eventfd, a
// trace file or a socket of this program would otherwise become "standard input", "output" or
// "error", and a read of input or a message would reach it. False, with errno, when /dev/null
// cannot be opened; the descriptors then stay as they were.
bool OpenClosedStandardDescriptors() noexcept;

// Starts the program file argv[0] with the arguments argv, detached: in a session of its own, a
// grandchild that nobody waits for, with no shell in between. True when it runs: an exec failure
// (a broken interpreter line, say) comes back, and is false. The program gets no I/O port rights
// from this one, and neither the signals this one ignores or blocks.
bool StartDetached(const std::vector<std::string>& argv);

// Gives up every I/O port right of the calling thread (async-signal-safe; nothing to give up is
// fine). The children this program starts call it before exec.
void RevokePortRights() noexcept;

}  // namespace humtone::platform
