#pragma once
// Whether a server listens on a Unix socket: the quick and honest test of whether a display or a
// sound server runs here, before a library that would wait, retry or abort is asked to connect.

#include <string>

namespace humtone::platform {

// The socket at `path` takes a connection (and is closed again at once), or would take one once
// its server runs again (its queue is full). Never waits. A socket left by a killed server refuses. abstract:
// the name is in Linux's abstract namespace, where X servers also listen, rather than in the file system.
bool UnixSocketAnswers(const std::string& path, bool abstract = false);

}  // namespace humtone::platform
