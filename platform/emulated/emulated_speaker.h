#pragma once
// The emulated speaker as --speaker names it (emulated): how it opens, and whether its sound output
// plays here, for `humtone --speaker=list`.

#include "platform/ports/speaker_device.h"

namespace humtone::ports {

// Tried by auto after the kernel's speaker.
extern const SpeakerDevice kEmulatedSpeaker;

}  // namespace humtone::ports
