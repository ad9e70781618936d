#pragma once
// The sound output module: the emulated speaker's ways to the sound card (PipeWire's stream, ALSA's
// default device) and what stands behind them, built as a library of its own that the program loads
// the first time the emulated speaker needs it (platform/emulated/sound_output_loader.h). A command that
// never plays through the sound card (a render, --version, the real speaker) so loads neither
// libpipewire nor libasound, which linked in took about a fifth of every start.
//
// The module exports one function, named kSoundOutputEntry, which returns the table below. Program
// and module are built from the same sources, so C++ types cross between them; the table's first
// fields let the program refuse a module built from other sources rather than misread it.

#include <cstdint>

#include "platform/emulated/sound_output/audio_output.h"

namespace humtone::ports {

// What stands behind ALSA's default device, for --speaker=list: a sound server's ALSA plugin (whose
// own name for the device is just "default"), or anything else.
enum class AlsaDefaultPlugin {
    Other,       // a card, or any other plugin: ALSA's own words name it
    PulseAudio,  // type pulse (libasound2-plugins): a PulseAudio server, or PipeWire's pipewire-pulse
    PipeWire,    // type pipewire (pipewire-alsa)
};

// Raised with every change of the table or of the types in audio_output.h.
inline constexpr std::uint32_t kSoundOutputAbi = 1;

struct SoundOutputModule {
    std::uint32_t abi = kSoundOutputAbi;
    std::uint32_t size = sizeof(SoundOutputModule);
    // PipeWire's native stream: its graph clock dates every buffer exactly.
    OpenedOutput (*open_pipewire)(RenderFunction render, void* user, LostFunction lost) = nullptr;
    // The PipeWire server and its default sink; an empty server when none answers.
    OutputTarget (*pipewire_target)() = nullptr;
    // ALSA's default PCM, opened by name without probing devices: PulseAudio (through its ALSA
    // plugin), or bare ALSA.
    OpenedOutput (*open_alsa)(RenderFunction render, void* user, LostFunction lost) = nullptr;
    OutputTarget (*alsa_target)() = nullptr;
    // The type of ALSA's default PCM as its configuration defines it; nothing is opened.
    AlsaDefaultPlugin (*alsa_default_plugin)() = nullptr;
    // The PulseAudio server (its name and version) and its default sink, asked through libpulse,
    // which the module loads only then; an empty server when none answers.
    OutputTarget (*pulse_target)() = nullptr;
};

// The module's one exported function: extern "C" const SoundOutputModule* humtone_sound_outputs().
inline constexpr const char* kSoundOutputEntry = "humtone_sound_outputs";
using SoundOutputEntry = const SoundOutputModule* (*)();

}  // namespace humtone::ports
