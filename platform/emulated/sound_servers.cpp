/*
 * Takes each server's socket path from the process environment and tries it; having no path counts
 * as not listening.
 */
#include "platform/emulated/sound_servers.h"

#include "platform/system/runtime_dir.h"
#include "platform/system/unix_socket.h"

namespace humtone::ports {

bool PipeWireListening() {
    const auto path = platform::PipeWireSocketPath(platform::ProcessEnvironment);
    return path && platform::UnixSocketAnswers(*path);
}

bool PulseListening() {
    const auto path = platform::PulseSocketPath(platform::ProcessEnvironment);
    return path && platform::UnixSocketAnswers(*path);
}

bool SoundServerListens() {
    // Stops at the first yes, so a named PulseAudio server spares its socket the connection.
    return PipeWireListening() || platform::PulseServerNamed(platform::ProcessEnvironment) ||
           PulseListening();
}

}  // namespace humtone::ports
