#pragma once
// The backends inside the sound output module, one a file; the program reaches them only through
// the module's table (sound_output_module.cpp), never by name.

#include "platform/emulated/sound_output/sound_output_module.h"

namespace humtone::ports {

// pipewire_output.cpp
OpenedOutput OpenPipeWireOutput(RenderFunction render, void* user, LostFunction lost);
OutputTarget PipeWireTarget();
// alsa_output.cpp
OpenedOutput OpenAlsaOutput(RenderFunction render, void* user, LostFunction lost);
OutputTarget AlsaTarget();
// server_behind_alsa.cpp
AlsaDefaultPlugin AlsaDefaultPluginType();
// pulse_target.cpp
OutputTarget PulseAudioTarget();

}  // namespace humtone::ports
