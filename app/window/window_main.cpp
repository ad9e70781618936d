/*
 * Hands the command line to RunWindowProgram and exits with its status.
 */
#include "app/window/window.h"

int main(int argc, char** argv) {
    return humtone::app::RunWindowProgram(argc, argv);
}
