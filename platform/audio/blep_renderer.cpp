#include "platform/audio/blep_renderer.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "platform/audio/blep_table.h"

namespace humtone::audio {

namespace {

// A step's taps, added into the `kBlepTaps` ring slots from `ring` on: two loops of fixed length
// over arrays that cannot overlap, which the compiler does several taps at a time. Compiled twice,
// below.
inline __attribute__((always_inline)) void AddTaps(const float* __restrict a, float frac, float h,
                                                   float* __restrict ring) {
    const float* b = a + kBlepTaps;
    std::array<float, kBlepTaps> taps;
    for (int tap = 0; tap < kBlepTaps; ++tap) taps[tap] = h * (a[tap] + frac * (b[tap] - a[tap]));
    for (int tap = 0; tap < kBlepTaps; ++tap) ring[tap] += taps[tap];
}

// Most of a render's time goes here, once per edge; where the processor has AVX2 the taps go eight
// at a time. The arithmetic is the same in both versions (no fused multiply-add), so every sample
// is bit for bit the same on any machine. (Chosen by a pointer the renderer keeps, not by the
// loader's ifunc, which runs before a sanitizer's runtime is ready.)
__attribute__((target("avx2"))) void AddTapsAvx2(const float* a, float frac, float h, float* ring) {
    AddTaps(a, frac, h, ring);
}
void AddTapsPlain(const float* a, float frac, float h, float* ring) {
    AddTaps(a, frac, h, ring);
}

}  // namespace

const float* BlepTable() {
    return kBlepTableData;
}

BlepRenderer::BlepRenderer()
    : table_(BlepTable()),
      add_taps_(__builtin_cpu_supports("avx2") ? &AddTapsAvx2 : &AddTapsPlain),
      dc_pole_(std::exp(-2.0 * std::numbers::pi * kDcBlockerHz / kOutputRateHz)) {}

void BlepRenderer::step(double at, double height) {
    if (at < static_cast<double>(next_)) at = static_cast<double>(next_);
    const double first = std::ceil(at);
    const auto first_index = static_cast<std::int64_t>(first);
    const double phase = (first - at) * kBlepPhases;  // in [0, kBlepPhases)
    const int row = static_cast<int>(phase);
    const float frac = static_cast<float>(phase - row);
    const auto h = static_cast<float>(height);
    const float* row_taps = table_ + row * kBlepTaps;
    const std::int64_t lap = first_index / kRingSize;
    if (lap > folded_lap_) foldInto(lap);
    const auto start = static_cast<int>(first_index & (kRingSize - 1));
    if (lap == folded_lap_) {
        add_taps_(row_taps, frac, h, ring_.data() + start);
    } else {
        // A step out of order, whose next lap has begun already: around the wrap. Each tap is first
        // added to -0, which leaves every value exactly as it is, a zero's sign included.
        std::array<float, kBlepTaps> taps;
        taps.fill(-0.0f);
        add_taps_(row_taps, frac, h, taps.data());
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
    int i = 0;
    while (i < count) {
        if (holding_) {
            renderHolding(out + static_cast<std::ptrdiff_t>(i) * stride);
            ++i;
            continue;
        }
        // Playing: the same sum as below without the fade's tests, up to the end of the ring's lap.
        auto slot = static_cast<int>(next_ & (kRingSize - 1));
        if (slot == 0 && next_ / kRingSize > folded_lap_) foldInto(next_ / kRingSize);
        const int run = std::min(count - i, kRingSize - slot);
        double level = level_, dc_in = dc_in_, dc_out = dc_out_;
        float* to = out + static_cast<std::ptrdiff_t>(i) * stride;
        for (int k = 0; k < run; ++k, ++slot) {
            level += jumps_[slot];
            const double x = level + ring_[slot];
            ring_[slot] = 0.0f;
            jumps_[slot] = 0.0f;
            double y = x - dc_in + dc_pole_ * dc_out;
            if (std::fabs(y) < 1e-12) y = 0.0;
            dc_in = x;
            dc_out = y;
            to[static_cast<std::ptrdiff_t>(k) * stride] =
                std::clamp(static_cast<float>(y) * kSpeakerAmplitude, -1.0f, 1.0f);
        }
        level_ = level;
        dc_in_ = dc_in;
        dc_out_ = dc_out;
        next_ += run;
        i += run;
    }
}

void BlepRenderer::renderHolding(float* out) {
    const auto slot = static_cast<std::size_t>(next_ & (kRingSize - 1));
    if (slot == 0 && next_ / kRingSize > folded_lap_) foldInto(next_ / kRingSize);
    level_ += jumps_[slot];
    const double x = level_ + ring_[slot];
    ring_[slot] = 0.0f;
    jumps_[slot] = 0.0f;
    double y = x - dc_in_ + dc_pole_ * dc_out_;
    if (std::fabs(y) < 1e-12) y = 0.0;  // let the tail reach true silence instead of denormals
    if (next_ >= rung_out_at_ && fade_at_ < kRestFadeSamples) {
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
    } else if (fade_at_ >= kRestFadeSamples) {
        y = 0.0;
    }
    dc_in_ = x;
    dc_out_ = y;
    // A tone never comes near full scale (a steady square wave swings +/- kSpeakerAmplitude / 2),
    // but a port sequence that steps the speaker faster than the band limit can pile up the
    // steps' ripples; the sound card gets full scale at most, never a wrapped or clipped-by-DAC
    // sample.
    *out = std::clamp(static_cast<float>(y) * kSpeakerAmplitude, -1.0f, 1.0f);
    ++next_;
}

}  // namespace humtone::audio
