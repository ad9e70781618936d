#include "app/verbose_printer.h"

#include <cmath>
#include <cstdio>

#include "app/tone_report.h"
#include "platform/audio/pit8254.h"

namespace humtone::app {
namespace {

// The clock the chip really counts: the device's own where it fixes one (an emulated chip), else
// the calibrated one where calibrate.ini gives it, else the PC's.
double ChipClockHz(const std::optional<double>& device_clock_hz) {
    if (device_clock_hz) return *device_clock_hz;
    return Module1::CalibrationClock != 0 ? Module1::CalibrationClock
                                          : static_cast<double>(audio::kPitInputClockHz);
}

}  // namespace

VerbosePrinter::VerbosePrinter(const ports::OpenedSpeaker& opened)
    : chip_clock_hz_(ChipClockHz(opened.chip_clock_hz)),
      kernel_driver_(opened.kind == ports::DeviceKind::Pcspkr) {}

void VerbosePrinter::toneWritten(double frequency_hz, std::int16_t divisor) {
    std::fprintf(stderr, "%s\n", ToneReport(frequency_hz, divisor, chip_clock_hz_, kernel_driver_).c_str());
}

void VerbosePrinter::noteStarted(const Module1::TuneEvent& note, std::int16_t divisor) const {
    // The asked frequency to the thousandth: the count, not the twelfth root of two, is what plays.
    const double frequency_hz = std::round(Module1::NoteFrequencyHz(note.note) * 1000.0) / 1000.0;
    std::fprintf(stderr, "%s (N%d) %s\n", Module1::NoteName(note.note).c_str(), note.note,
                 ToneReport(frequency_hz, divisor, chip_clock_hz_, kernel_driver_).c_str());
}

void VerbosePrinter::detail(const std::string& line) const {
    std::fprintf(stderr, "%s\n", line.c_str());
}

}  // namespace humtone::app
