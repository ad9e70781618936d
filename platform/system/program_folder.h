#pragma once
// Where the running program lies: the programs find their companions (the window, the sound output
// module) beside themselves or relative to it, so that a build tree, an unpacked package and an
// install all work.

#include <string>

namespace humtone::platform {

// The running program's folder, with its slash at the end; empty where /proc is not mounted.
std::string ProgramFolder();

}  // namespace humtone::platform
