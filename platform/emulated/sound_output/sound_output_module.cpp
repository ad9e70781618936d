// The sound output module's one exported function (see sound_output_module.h). Everything else in
// the module is hidden: it is built with hidden visibility, so its code and the libraries' symbols
// stay its own.

#include "platform/emulated/sound_output/sound_output_module.h"

#include "platform/emulated/sound_output/backends.h"

extern "C" __attribute__((visibility("default"))) const humtone::ports::SoundOutputModule*
humtone_sound_outputs() {
    using namespace humtone::ports;
    static const SoundOutputModule module = [] {
        SoundOutputModule m;
        m.open_pipewire = &OpenPipeWireOutput;
        m.pipewire_target = &PipeWireTarget;
        m.open_alsa = &OpenAlsaOutput;
        m.alsa_target = &AlsaTarget;
        m.alsa_default_plugin = &AlsaDefaultPluginType;
        m.pulse_target = &PulseAudioTarget;
        return m;
    }();
    return &module;
}
