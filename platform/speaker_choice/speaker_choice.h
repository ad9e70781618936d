#pragma once
// Which device stands behind the ports: parsed from --speaker=... or HUMTONE_SPEAKER, then opened.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/ports/silent_speakers.h"
#include "platform/ports/speaker_device.h"

namespace humtone::ports {

enum class SpeakerKind {
    Auto,      // the best device that works here
    Silent,    // remembers port values, makes no sound
    Trace,     // like Silent, and writes every port operation as a line of text
    Emulated,  // an emulated 8254 and speaker, played through the sound card
    Pcspkr,    // the kernel's PC speaker input device (EV_SND/SND_TONE)
    Ports,     // the real I/O ports (ioperm)
    List,      // not a device: print what can be used here
};

struct SpeakerChoice {
    SpeakerKind kind = SpeakerKind::Auto;
    std::string argument;  // trace: the file ("" = standard error); pcspkr: the device node
};

// "auto", "silent", "trace", "trace:FILE", "emulated", "pcspkr", "pcspkr:DEVICE", "ports", "list".
std::optional<SpeakerChoice> ParseSpeakerChoice(std::string_view text);

// wait_for_sound_server: the emulated speaker opens even while no sound server runs (it still says
// why it is silent), and plays once a server starts; for the window, which outlives servers.
// Otherwise `unavailable` (the command line's) hears of an output that turns out not to play after the
// device was returned; without it the device says so itself and waits.
OpenedSpeaker OpenSpeaker(const SpeakerChoice& choice, bool wait_for_sound_server = false,
                          UnavailableHandler unavailable = {});

struct SpeakerList {
    std::string text;      // one line per device (two for a long fix): usable and what, or cause and fix
    bool audible = false;  // pcspkr, ports or emulated can be used
};

// Every device, checked against the system under `system` (the real one by default).
SpeakerList ListSpeakers(const SystemRoot& system = {});

}  // namespace humtone::ports
