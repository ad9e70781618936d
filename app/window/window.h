#pragma once
// The window's program: the same command line as the commands', with the window. humtone starts it
// in its own place when no command is given.

namespace humtone::app {

int RunWindowProgram(int argc, char** argv);

}  // namespace humtone::app
