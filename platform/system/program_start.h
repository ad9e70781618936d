#pragma once
// Starting this program (its standard descriptors) and another program, and the file test that
// goes with it.

#include <QString>

namespace humtone::platform {

enum class StartResult {
    Started,        // the program is running, detached; nobody waits for it
    NoProgram,      // the text names no program (empty, only blanks, or holding a zero character)
    NotFound,       // no such file, or not found on PATH
    NotExecutable,  // the file exists but may not be run (a folder, or no execute permission)
    Failed,         // the system refused to start it
};

// Opens /dev/null on each of the standard descriptors 0, 1 and 2 that is closed: for reading on 0,
// for writing on 1 and 2. Called first thing in main, before anything opens a file: the kernel gives
// the lowest free number to the next descriptor made, so with one of them closed an eventfd, a
// trace file or a socket of this program would otherwise become "standard input", "output" or
// "error", and a read of input or a message would reach it. False, with errno, when /dev/null
// cannot be opened; the descriptors then stay as they were.
bool OpenClosedStandardDescriptors() noexcept;

// Starts the program that `command` names, detached, without waiting for it and without a shell:
// no expansion of variables, wildcards or redirections ever takes place. When the whole text names
// an existing file it is that program, run with no arguments, blanks in its name or not. Otherwise
// the text is split into the program and its arguments at blanks, with double quotes grouping
// (QProcess::splitCommand). A program name without a slash is looked up on PATH. The program gets
// no I/O port rights from this one.
StartResult StartProgram(const QString& command);

// Gives up every I/O port right of the calling thread (async-signal-safe; nothing to give up is
// fine). The children this program starts call it before exec.
void RevokePortRights() noexcept;

// Whether `path` names an existing ordinary file: a regular file (a symbolic link to one counts)
// whose name does not start with a dot, the hidden files of this system.
bool IsOrdinaryFile(const QString& path);

}  // namespace humtone::platform
