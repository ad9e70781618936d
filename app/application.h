#pragma once

namespace humtone::app {

// Runs the program with its command line and returns the exit status. Without a command it becomes
// the window's program, which is built apart so that a command never loads the widget toolkit.
int Run(int argc, char** argv);

// The window's program: the same command line, with the window.
int RunWindowProgram(int argc, char** argv);

}  // namespace humtone::app
