#pragma once
// Which device stands behind the ports: parsed from --speaker=... or HUMTONE_SPEAKER, then opened.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/ports/port_device.h"
#include "platform/speaker_choice/speaker_doctor.h"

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

struct OpenedSpeaker {
    std::unique_ptr<PortDevice> device;  // never null: falls back to a silent device
    std::string name;                    // what is in use, for --speaker=list and messages
    std::string problem;                 // empty, or one sentence saying why the choice fell back
    bool fatal = false;                  // the command line exits with status 2 on this problem
};

// The emulated speaker's output, opened while the program went on, turned out not to play before
// anything was heard: called once, on another thread, with the sentence that says why.
using UnavailableHandler = std::function<void(const std::string& problem)>;

// wait_for_sound_server: the emulated speaker opens even while no sound server runs (it still says
// why it is silent), and plays once a server starts; for the window, which outlives servers.
// Otherwise `unavailable` (the command line's) hears of an output that turns out not to play after the
// device was returned; without it the device says so itself and waits.
OpenedSpeaker OpenSpeaker(const SpeakerChoice& choice, bool wait_for_sound_server = false,
                          UnavailableHandler unavailable = {});

// Puts a trace to `file` in front of an opened device; a file that cannot be written is fatal.
OpenedSpeaker TraceInFrontOf(OpenedSpeaker opened, const std::string& file);

struct SpeakerList {
    std::string text;      // one line per device (two for a long fix): usable and what, or cause and fix
    bool audible = false;  // pcspkr, ports or emulated can be used
};

// Every device, checked against the system under `system` (the real one by default).
SpeakerList ListSpeakers(const SystemRoot& system = {});

}  // namespace humtone::ports
