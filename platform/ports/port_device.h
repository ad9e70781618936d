#pragma once
// platform/ports: the devices behind the engine's port calls. Uses platform/audio (the chip model,
// the port numbers) and platform/system (the clock). The emulated speaker is platform/emulated, the
// renders platform/sound_files, the choice among the devices platform/speaker_choice.
//
// The seam between the engine's port calls and whatever stands behind ports 0x42, 0x43 and 0x61:
// an in-memory model, a trace, the sound card, the kernel's speaker device or the real ports.

#include <cstdint>
#include <string>

#include "platform/audio/pc_ports.h"

namespace humtone::ports {

// The port numbers and bits come from the chip model's room.
using audio::kGateBit;
using audio::kPitControl;
using audio::kPitCounter2;
using audio::kSpeakerBits;
using audio::kSpeakerDataBit;
using audio::kSystemControl;

// Sound a device could not play because its output went away (the sound server died or stopped, the
// sound card failed) while the program sounded the speaker.
struct SoundLoss {
    bool happened = false;        // the output was lost at least once
    bool came_back = true;        // and plays again now
    std::int64_t unheard_ns = 0;  // how long the speaker sounded while nothing played it
    // What was lost, as the start of a sentence: "the sound server went away", "ALSA's default
    // device failed".
    std::string what;
};

class PortDevice {
  public:
    virtual ~PortDevice() = default;

    // Called on the UI thread only. A write has reached the device when out() returns.
    virtual void out(std::uint16_t port, std::uint8_t value) = 0;
    virtual std::uint8_t in(std::uint16_t port) = 0;

    // Last-resort silencing from a signal handler: async-signal-safe work only (one write(2) or
    // one outb), no allocation, no locks. The default has nothing that could keep sounding.
    virtual void silenceFromSignal() noexcept {}

    // Empty, or one sentence: what this device writes to a file (a trace) did not all get there.
    virtual std::string incompleteOutput() const { return {}; }

    // What has not been heard so far. The default has no output that could go away.
    virtual SoundLoss soundLoss() const { return {}; }
};

}  // namespace humtone::ports
