#pragma once
// Least privilege: the program refuses to run with rights it was given on exec (setuid, setgid, file
// capabilities), and gives up every capability once it holds what it needed them for.

#include <string>

namespace humtone::platform {

// True when the program was started with more rights than its user has: setuid, setgid, or file
// capabilities (the loader's secure mode, AT_SECURE).
bool StartedWithElevatedRights();

// Drops every capability of the calling thread (effective, permitted, inheritable, ambient and,
// where allowed, the bounding set), then forbids gaining new ones on exec (no_new_privs). Call it
// while the process has one thread: capabilities belong to a thread, and threads started later
// inherit the empty sets. Empty on success, otherwise what failed, as a clause.
std::string DropAllCapabilities();

}  // namespace humtone::platform
