#pragma once
// Which output sample leaves the DAC at which moment of the monotonic clock.
//
// The audio callback reports, once per buffer, the index of the buffer's first sample and the time
// it will leave the DAC (PipeWire's graph clock, or ALSA's delay). Those reports jitter by microseconds, and
// the sound card's crystal runs a little off the monotonic clock, so the clock keeps a smoothed line
// through them: a second-order tracking loop estimates both where the line lies and its slope (the
// card's true rate). A time maps to a sample through that one line, so two events keep their distance
// in time as their distance in samples, and the line follows the card for hours without drifting.

#include <cstdint>

namespace humtone::audio {

class SampleClock {
  public:
    explicit SampleClock(double rate_hz);

    // The first sample of a buffer, and when it leaves the DAC, in nanoseconds of the monotonic clock.
    void observe(std::int64_t sample, double dac_ns);

    // The fractional sample that leaves the DAC at t_ns, and back.
    double sampleAt(double t_ns) const {
        return static_cast<double>(anchor_sample_) + (t_ns - anchor_ns_) / ns_per_sample_;
    }
    double timeAt(double sample) const {
        return anchor_ns_ + (sample - static_cast<double>(anchor_sample_)) * ns_per_sample_;
    }
    // How often two reports in a row lay so far off the line, by the same amount, that the line was
    // moved (an xrun).
    int resyncs() const { return resyncs_; }

    // A report further off than this, and than kJumpFactor times the reports' usual scatter, moves the
    // line at once instead of bending it.
    static constexpr double kJumpNs = 0.5e6;
    static constexpr double kJumpFactor = 10;
    // Loop gains per report: position and slope. With one report per 128-frame buffer the loop settles
    // in about a quarter of a second and averages each report's jitter down about tenfold.
    static constexpr double kPhaseGain = 0.02;
    static constexpr double kRateGain = kPhaseGain * kPhaseGain / 4;

  private:
    double nominal_ns_per_sample_;
    double ns_per_sample_;
    std::int64_t anchor_sample_ = 0;
    double anchor_ns_ = 0.0;
    bool valid_ = false;
    std::int64_t observations_ = 0;
    double typical_error_ns_ = 0.0;
    bool jump_pending_ = false;
    double pending_error_ns_ = 0.0;
    int resyncs_ = 0;
};

}  // namespace humtone::audio
