#pragma once
// What --verbose prints for each tone, sweep step and note: the count written and what it plays, on
// the clock of the chip that plays it. The command that prints owns it; the engine is told of it
// once (Module1::ListeningToTones), a tune's player is handed it.

#include <cstdint>
#include <optional>
#include <string>

#include "engine/module1.h"
#include "engine/tune.h"
#include "platform/speaker_choice/speaker_choice.h"

namespace humtone::app {

class VerbosePrinter final : public Module1::ToneObserver {
  public:
    // The chip's clock and whether the kernel's driver loads a count of its own, as the device
    // opened says.
    explicit VerbosePrinter(const ports::OpenedSpeaker& opened);

    void toneWritten(double frequency_hz, std::int16_t divisor) override;
    // A tune's note says more than its tone: its name and number.
    void noteStarted(const Module1::TuneEvent& note, std::int16_t divisor) const;
    // A line of what a tune file holds (a MIDI file's summary, a note moved).
    void detail(const std::string& line) const;

  private:
    double chip_clock_hz_;
    bool kernel_driver_;
};

}  // namespace humtone::app
