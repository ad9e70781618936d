#include "platform/audio/sample_clock.h"

#include <algorithm>
#include <cmath>

namespace humtone::audio {

namespace {
// The card's rate may differ from its nominal rate by this much at most (crystals: tens of ppm).
constexpr double kMaxRateError = 0.005;
}  // namespace

SampleClock::SampleClock(double rate_hz)
    : nominal_ns_per_sample_(1e9 / rate_hz), ns_per_sample_(1e9 / rate_hz) {}

void SampleClock::observe(std::int64_t sample, double dac_ns) {
    if (!valid_) {
        anchor_sample_ = sample;
        anchor_ns_ = dac_ns;
        valid_ = true;
        observations_ = 1;
        return;
    }
    const auto elapsed = static_cast<double>(sample - anchor_sample_);
    if (elapsed <= 0) return;
    const double predicted = anchor_ns_ + elapsed * ns_per_sample_;
    const double error = dac_ns - predicted;
    anchor_sample_ = sample;
    // Reports scatter by a few microseconds. One far off that scatter is either a single bad report,
    // or a jump: the stream lost or repeated samples (an xrun). The next report tells which; after a
    // jump the line moves at once and keeps its slope, a bad report is dropped.
    const double jump = std::max(kJumpNs, kJumpFactor * typical_error_ns_);
    if (std::fabs(error) > jump) {
        if (jump_pending_ && std::fabs(error - pending_error_ns_) < jump / 2) {
            anchor_ns_ = dac_ns;
            jump_pending_ = false;
            ++resyncs_;
        } else {
            anchor_ns_ = predicted;
            jump_pending_ = true;
            pending_error_ns_ = error;
        }
        return;
    }
    jump_pending_ = false;
    typical_error_ns_ += (std::fabs(error) - typical_error_ns_) / 64;
    // The first reports fit a least-squares line through all reports so far (the gains of a growing
    // memory); once those gains fall to the loop's own, the loop takes over. So the line is right
    // from the start, and a card that runs off the monotonic clock is followed within a second.
    const double k = static_cast<double>(observations_++);
    const double phase_gain = std::max(kPhaseGain, 2 * (2 * k + 1) / ((k + 1) * (k + 2)));
    const double rate_gain = std::max(kRateGain, 6 / ((k + 1) * (k + 2)));
    anchor_ns_ = predicted + phase_gain * error;
    ns_per_sample_ += rate_gain * error / elapsed;
    ns_per_sample_ = std::clamp(ns_per_sample_, nominal_ns_per_sample_ * (1 - kMaxRateError),
                                nominal_ns_per_sample_ * (1 + kMaxRateError));
}

}  // namespace humtone::audio
