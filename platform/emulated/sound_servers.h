#pragma once
// Whether a sound server listens where the sound libraries would look for it: one connect(2) to its
// socket, no library, cheap enough to ask a few times a second while waiting for a server to come
// back.

namespace humtone::ports {

// A PipeWire server accepts connections on its socket (PIPEWIRE_REMOTE, in PIPEWIRE_RUNTIME_DIR,
// else XDG_RUNTIME_DIR).
bool PipeWireListening();
// A PulseAudio server listens on its native socket: where ALSA's default device plays on a desktop
// without PipeWire (pipewire-pulse serves it too).
bool PulseListening();
// Either of the two, or a PulseAudio server named by address (PULSE_SERVER), which may be on another
// host and counts as running.
bool SoundServerListens();

}  // namespace humtone::ports
