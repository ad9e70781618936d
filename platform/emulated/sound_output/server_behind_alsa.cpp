// What stands behind ALSA's default device, for --speaker=list: the type of its plugin, read from
// ALSA's configuration (a sound server's plugin names the device just "default").

#include <alsa/asoundlib.h>

#include <string_view>

#include "platform/emulated/sound_output/backends.h"

namespace humtone::ports {

AlsaDefaultPlugin AlsaDefaultPluginType() {
    // The configuration as alsa-lib reads it (~/.asoundrc, ALSA_CONFIG_PATH and the files of
    // alsa.conf.d included), with "default" resolved to its definition. Nothing is opened.
    if (snd_config_update() < 0 || snd_config == nullptr) return AlsaDefaultPlugin::Other;
    snd_config_t* definition = nullptr;
    if (snd_config_search_definition(snd_config, "pcm", "default", &definition) < 0) {
        return AlsaDefaultPlugin::Other;
    }
    AlsaDefaultPlugin plugin = AlsaDefaultPlugin::Other;
    snd_config_t* type = nullptr;
    const char* name = nullptr;
    if (snd_config_search(definition, "type", &type) == 0 && snd_config_get_string(type, &name) == 0 &&
        name != nullptr) {
        const std::string_view type_name = name;
        if (type_name == "pulse") plugin = AlsaDefaultPlugin::PulseAudio;
        if (type_name == "pipewire") plugin = AlsaDefaultPlugin::PipeWire;
    }
    snd_config_delete(definition);  // search_definition hands out a copy
    return plugin;
}

}  // namespace humtone::ports
