#pragma once
// Starting the program a text names (the About window's System Info), and the file test that goes
// with it. The start itself is the system's (platform/system/program_start.h).

#include <QString>

namespace humtone::platform {

enum class StartResult {
    Started,        // the program is running, detached; nobody waits for it
    NoProgram,      // the text names no program (empty, only blanks, or holding a zero character)
    NotFound,       // no such file, or not found on PATH
    NotExecutable,  // the file exists but may not be run (a folder, or no execute permission)
    Failed,         // the system refused to start it
};

// Starts the program that `command` names, detached, without waiting for it and without a shell:
// no expansion of variables, wildcards or redirections ever takes place. When the whole text names
// an existing file it is that program, run with no arguments, blanks in its name or not. Otherwise
// the text is split into the program and its arguments at blanks, with double quotes grouping
// (QProcess::splitCommand). A program name without a slash is looked up on PATH. The program gets
// no I/O port rights from this one.
StartResult StartProgram(const QString& command);

// Whether `path` names an existing ordinary file: a regular file (a symbolic link to one counts)
// whose name does not start with a dot, the hidden files of this system.
bool IsOrdinaryFile(const QString& path);

}  // namespace humtone::platform
