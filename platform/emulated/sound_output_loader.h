#pragma once
// The sound output module (sound_output/sound_output_module.h), loaded the first time the emulated
// speaker needs it, as libsndfile is for the first file written, and never unloaded: a stream's
// threads may still be closing while the program's statics are destroyed.
//
// It is looked for beside the running program (a build tree), then where the install put it as seen
// from the installed humtone's or humtone-window's folder (an unpacked or moved tree), then where it
// was installed.

#include <string>

#include "platform/emulated/sound_output/sound_output_module.h"

namespace humtone::ports {

struct SoundOutputs {
    const SoundOutputModule* module = nullptr;  // null when it could not be loaded
    std::string problem;                        // then why, as a clause
};

// Loads the module on the first call, from any thread; the same answer ever after.
const SoundOutputs& LoadedSoundOutputs();

}  // namespace humtone::ports
