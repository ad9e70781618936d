#pragma once

namespace humtone::app {

// Runs the program with its command line and returns the exit status. Without a command it becomes
// the window's program (app/window/), which is built apart: the commands need no window toolkit.
int Run(int argc, char** argv);

}  // namespace humtone::app
