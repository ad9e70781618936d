#pragma once
// The devices that make no sound, as --speaker names them: silent, and trace (trace:FILE), which
// writes each port operation as text; and a trace put in front of any other device.

#include <string>

#include "platform/ports/speaker_device.h"

namespace humtone::ports {

extern const SpeakerDevice kSilentSpeaker;
extern const SpeakerDevice kTraceSpeaker;

// Puts a trace to `file` in front of an opened device; a file that cannot be written is fatal.
OpenedSpeaker TraceInFrontOf(OpenedSpeaker opened, const std::string& file);

}  // namespace humtone::ports
