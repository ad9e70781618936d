#pragma once

namespace humtone::app {

// Runs the program with its command line and returns the exit status.
int Run(int argc, char** argv);

}  // namespace humtone::app
