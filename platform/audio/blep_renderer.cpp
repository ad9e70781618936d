#include "platform/audio/blep_renderer.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace humtone::audio {
namespace {

// The modified Bessel function I0 by its power series, which converges fast for the window's
// arguments (0..12: 40 terms reach the last bit). std::cyl_bessel_i took a hundred times longer and
// made building the table the larger part of opening the emulated speaker.
double BesselI0(double x) {
    const double q = x * x / 4;
    double term = 1.0, sum = 1.0;
    for (int k = 1; k < 60 && term > sum * 1e-17; ++k) {
        term *= q / (static_cast<double>(k) * k);
        sum += term;
    }
    return sum;
}

// The windowed sinc at t samples from its centre.
double Kernel(double t) {
    const double half = kBlepTaps / 2.0;
    const double r = t / half;
    if (r <= -1.0 || r >= 1.0) return 0.0;
    static const double kWindowNorm = BesselI0(kBlepKaiserBeta);
    const double window = BesselI0(kBlepKaiserBeta * std::sqrt(1.0 - r * r)) / kWindowNorm;
    const double x = 2.0 * kBlepCutoff * t;
    const double sinc = x == 0.0 ? 1.0 : std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
    return 2.0 * kBlepCutoff * sinc * window;
}

std::vector<float> BuildTable() {
    // The step is the running integral of the kernel, by Simpson's rule between the table's points.
    constexpr int kPoints = kBlepTaps * kBlepPhases;
    constexpr double kDx = 1.0 / kBlepPhases;
    std::vector<double> integral(kPoints + 1, 0.0);
    const double start = -kBlepTaps / 2.0;
    // Each interval's end is the next one's start, exactly (the step is a power of two, so every
    // point is a binary fraction): the kernel there is computed once. Building the table comes first
    // in every render and every emulated speaker.
    double at_start = Kernel(start);
    for (int i = 0; i < kPoints; ++i) {
        const double a = start + i * kDx;
        const double at_end = Kernel(a + kDx);
        integral[i + 1] = integral[i] + kDx / 6.0 * (at_start + 4.0 * Kernel(a + kDx / 2) + at_end);
        at_start = at_end;
    }
    const double total = integral[kPoints];  // scale so that the step ends at exactly 1
    std::vector<float> table((kBlepPhases + 1) * kBlepTaps);
    for (int phase = 0; phase <= kBlepPhases; ++phase) {
        for (int tap = 0; tap < kBlepTaps; ++tap) {
            const int i = tap * kBlepPhases + phase;
            const double value = i <= kPoints ? integral[i] / total : 1.0;
            table[phase * kBlepTaps + tap] = static_cast<float>(value - 1.0);
        }
    }
    return table;
}

}  // namespace

const float* BlepTable() {
    static const std::vector<float> table = BuildTable();
    return table.data();
}

BlepRenderer::BlepRenderer()
    : table_(BlepTable()), dc_pole_(std::exp(-2.0 * std::numbers::pi * kDcBlockerHz / kOutputRateHz)) {}

void BlepRenderer::step(double at, double height) {
    if (at < static_cast<double>(next_)) at = static_cast<double>(next_);
    const double first = std::ceil(at);
    const auto first_index = static_cast<std::int64_t>(first);
    const double phase = (first - at) * kBlepPhases;  // in [0, kBlepPhases)
    const int row = static_cast<int>(phase);
    const float frac = static_cast<float>(phase - row);
    const float* a = table_ + row * kBlepTaps;
    const float* b = a + kBlepTaps;
    const auto h = static_cast<float>(height);
    // The step's taps, then into the ring: each a loop of fixed length over arrays that cannot
    // overlap, which the compiler does several taps at a time.
    std::array<float, kBlepTaps> taps;
    for (int tap = 0; tap < kBlepTaps; ++tap) taps[tap] = h * (a[tap] + frac * (b[tap] - a[tap]));
    const std::int64_t lap = first_index / kRingSize;
    if (lap > folded_lap_) foldInto(lap);
    const auto start = static_cast<int>(first_index & (kRingSize - 1));
    if (lap == folded_lap_) {
        float* ring = ring_.data() + start;
        for (int tap = 0; tap < kBlepTaps; ++tap) ring[tap] += taps[tap];
    } else {
        // A step out of order, whose next lap has begun already: around the wrap.
        for (int tap = 0; tap < kBlepTaps; ++tap) ring_[(start + tap) & (kRingSize - 1)] += taps[tap];
    }
    jumps_[first_index & (kRingSize - 1)] += h;
    final_level_ += height;
    holding_ = false;
    fade_at_ = -1;
    rung_out_at_ = std::max(rung_out_at_, first_index + kBlepTaps);
}

void BlepRenderer::foldInto(std::int64_t lap) {
    // The first slots were read and zeroed in the lap before; what spilled past the end is added to
    // those zeros, which gives the same sums as writing there directly.
    for (int slot = 0; slot < kBlepTaps; ++slot) {
        ring_[slot] += ring_[kRingSize + slot];
        ring_[kRingSize + slot] = 0.0f;
    }
    folded_lap_ = lap;
}

void BlepRenderer::restartAt(double level) {
    ring_.fill(0.0f);
    jumps_.fill(0.0f);
    level_ = final_level_ = level;
    dc_in_ = level;
    dc_out_ = 0.0;
    holding_ = true;
    fade_at_ = kRestFadeSamples;
    rung_out_at_ = next_;
    folded_lap_ = next_ / kRingSize;
}

void BlepRenderer::seek(std::int64_t position, double level) {
    ring_.fill(0.0f);
    jumps_.fill(0.0f);
    level_ = final_level_ = level;
    dc_in_ = level;
    dc_out_ = 0.0;
    holding_ = false;
    fade_at_ = -1;
    next_ = position;
    folded_lap_ = position / kRingSize;
    rung_out_at_ = position;
}

void BlepRenderer::render(float* out, int count, int stride) {
    for (int i = 0; i < count; ++i, ++next_) {
        const auto slot = static_cast<std::size_t>(next_ & (kRingSize - 1));
        if (slot == 0 && next_ / kRingSize > folded_lap_) foldInto(next_ / kRingSize);
        level_ += jumps_[slot];
        const double x = level_ + ring_[slot];
        ring_[slot] = 0.0f;
        jumps_[slot] = 0.0f;
        double y = x - dc_in_ + dc_pole_ * dc_out_;
        if (std::fabs(y) < 1e-12) y = 0.0;  // let the tail reach true silence instead of denormals
        if (holding_ && next_ >= rung_out_at_ && fade_at_ < kRestFadeSamples) {
            // The input is constant now, so the blocker alone would decay as y * pole^n; the fade
            // scales that decay down to 0 and leaves the blocker's state at the faded value.
            if (fade_at_ < 0) {
                fade_at_ = 0;
                fade_from_ = y;
            } else {
                fade_from_ *= dc_pole_;
            }
            ++fade_at_;
            const double gain = 0.5 * (1.0 + std::cos(std::numbers::pi * fade_at_ / kRestFadeSamples));
            y = fade_at_ >= kRestFadeSamples ? 0.0 : fade_from_ * gain;
        } else if (holding_ && fade_at_ >= kRestFadeSamples) {
            y = 0.0;
        }
        dc_in_ = x;
        dc_out_ = y;
        // A tone never comes near full scale (a steady square wave swings +/- kSpeakerAmplitude / 2),
        // but a port sequence that steps the speaker faster than the band limit can pile up the
        // steps' ripples; the sound card gets full scale at most, never a wrapped or clipped-by-DAC
        // sample.
        out[i * stride] = std::clamp(static_cast<float>(y) * kSpeakerAmplitude, -1.0f, 1.0f);
    }
}

}  // namespace humtone::audio
