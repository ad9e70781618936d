#pragma once
// What stands behind ALSA's default device, for --speaker=list: a sound server's ALSA plugin (whose
// own name for the device is just "default"), and that server's default sink, asked of the server.

#include "platform/ports/audio_output.h"

namespace humtone::ports {

enum class AlsaDefaultPlugin {
    Other,       // a card, or any other plugin: ALSA's own words name it
    PulseAudio,  // type pulse (libasound2-plugins): a PulseAudio server, or PipeWire's pipewire-pulse
    PipeWire,    // type pipewire (pipewire-alsa)
};

// The type of ALSA's default PCM as its configuration defines it (alsa-lib; server_behind_alsa.cpp).
AlsaDefaultPlugin AlsaDefaultPluginType();

// The PulseAudio server (its name and version) and its default sink (libpulse; pulse_target.cpp);
// an empty server when none answers.
OutputTarget PulseAudioTarget();

}  // namespace humtone::ports
