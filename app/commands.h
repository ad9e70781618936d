#pragma once
// The commands that sound: tone, sweep, beep and play, run on the speaker or rendered to a file.

#include "app/command_input.h"
#include "app/command_line.h"
#include "app/verbose_printer.h"

namespace humtone::app {

// What one run of a command is handed besides its command line.
struct CommandRun {
    RenderInput* render = nullptr;      // a render's: standard input kept for all its runs
    VerbosePrinter* verbose = nullptr;  // --verbose, for the run that prints (the engine hears of it too)
};

int RunTone(const CommandLine& cl);
int RunSweep(const CommandLine& cl);
int RunBeep(const CommandLine& cl, const CommandRun& run);
int RunPlay(const CommandLine& cl, const CommandRun& run);

// The command of the command line, once.
int RunCommand(const CommandLine& cl, const CommandRun& run = {});

// The command on the speaker the command line chose; with --output, rendered to the file instead.
int RunWithoutWindow(const CommandLine& cl);

// --output: the command rendered to a file on a virtual clock.
int RunRender(const CommandLine& cl);

}  // namespace humtone::app
