#pragma once
// Measuring the emulated speaker's output: edges, frequency, alias floor. Header-only, so that the
// benchmarks can use it too.

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <vector>

#include "platform/audio/blep_renderer.h"

namespace humtone::testing {

// Undoes the DC blocker and the output gain: the speaker level, 0 at rest and 1 when pushed out,
// as band-limited steps. A held level fades out of the output, which this cannot undo; so a run of
// exact silence counts as the speaker at rest at 0 (where every tone here leaves it).
inline std::vector<double> SpeakerLevels(const std::vector<float>& out) {
    const double pole = std::exp(-2.0 * std::numbers::pi * audio::kDcBlockerHz / audio::kOutputRateHz);
    std::vector<double> level(out.size());
    double x = 0.0, y_prev = 0.0;
    int zeros = 0;
    for (std::size_t n = 0; n < out.size(); ++n) {
        const double y = out[n] / audio::kSpeakerAmplitude;
        zeros = y == 0.0 ? zeros + 1 : 0;
        x += y - pole * y_prev;
        if (zeros >= audio::kBlepTaps) x = 0.0;
        y_prev = y;
        level[n] = x;
    }
    return level;
}

// The band-limited step's value x samples after its start (0 before, 1 after kBlepTaps).
inline double StepShape(double x) {
    if (x <= 0) return 0.0;
    if (x >= audio::kBlepTaps) return 1.0;
    const int tap = static_cast<int>(x);
    const double phase = (x - tap) * audio::kBlepPhases;
    const int row = static_cast<int>(phase);
    const double f = phase - row;
    const float* t = audio::BlepTable();
    const double a = t[row * audio::kBlepTaps + tap], b = t[(row + 1) * audio::kBlepTaps + tap];
    return 1.0 + a + f * (b - a);
}

struct AudioEdge {
    double
        at;  // the step's position in samples, as given to the renderer (it sounds kBlepDelaySamples later)
    bool rising;
};

// Every crossing of the half level, located to a small fraction of a sample by inverting the step shape.
inline std::vector<AudioEdge> FindEdges(const std::vector<double>& level) {
    std::vector<AudioEdge> edges;
    for (std::size_t n = 1; n < level.size(); ++n) {
        const bool up = level[n - 1] < 0.5 && level[n] >= 0.5;
        const bool down = level[n - 1] >= 0.5 && level[n] < 0.5;
        if (!up && !down) continue;
        // Invert at whichever of the two samples lies nearer the half level: there the step is steep
        // and monotonic, a sample either side of its centre.
        const std::size_t m = std::fabs(level[n - 1] - 0.5) < std::fabs(level[n] - 0.5) ? n - 1 : n;
        const double target = up ? level[m] : 1.0 - level[m];
        double lo = audio::kBlepDelaySamples - 1.0, hi = audio::kBlepDelaySamples + 1.0;
        for (int i = 0; i < 60; ++i) {
            const double mid = (lo + hi) / 2;
            (StepShape(mid) < target ? lo : hi) = mid;
        }
        edges.push_back({static_cast<double>(m) - lo, up});
    }
    return edges;
}

// Frequency from the rising edges between two sample positions: least squares through edge times.
inline double FrequencyHz(const std::vector<AudioEdge>& edges, double from, double to) {
    std::vector<double> at;
    for (const AudioEdge& e : edges) {
        if (e.rising && e.at >= from && e.at < to) at.push_back(e.at);
    }
    const double n = static_cast<double>(at.size());
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (std::size_t i = 0; i < at.size(); ++i) {
        sx += i;
        sy += at[i];
        sxx += static_cast<double>(i) * i;
        sxy += i * at[i];
    }
    const double period = (n * sxy - sx * sy) / (n * sxx - sx * sx);
    return audio::kOutputRateHz / period;
}

inline void Fft(std::vector<std::complex<double>>& a) {
    const std::size_t n = a.size();
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    for (std::size_t len = 2; len <= n; len <<= 1) {
        const std::complex<double> w = std::polar(1.0, -2.0 * std::numbers::pi / static_cast<double>(len));
        for (std::size_t i = 0; i < n; i += len) {
            std::complex<double> wk = 1.0;
            for (std::size_t k = 0; k < len / 2; ++k, wk *= w) {
                const auto u = a[i + k], v = a[i + k + len / 2] * wk;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
            }
        }
    }
}

// The strongest component that is neither DC nor a harmonic of f0_hz below the Nyquist limit, in dB
// relative to the fundamental. Kaiser window (beta 16) over a power-of-two run of samples; each
// harmonic's main lobe is masked over +-8 bins.
inline double AliasFloorDb(const std::vector<float>& samples, double f0_hz) {
    std::size_t n = 1;
    while (n * 2 <= samples.size()) n *= 2;
    constexpr double kBeta = 16.0;
    std::vector<std::complex<double>> a(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double r = 2.0 * i / (n - 1) - 1.0;
        a[i] = samples[i] * std::cyl_bessel_i(0.0, kBeta * std::sqrt(std::max(0.0, 1 - r * r)));
    }
    Fft(a);
    const double bin_hz = static_cast<double>(audio::kOutputRateHz) / n;
    const auto magnitude = [&](std::size_t k) { return std::abs(a[k]); };
    const auto near_harmonic = [&](std::size_t k) {
        const double f = k * bin_hz;
        const double h = std::round(f / f0_hz);
        return std::fabs(f - h * f0_hz) <= 8 * bin_hz && h * f0_hz < audio::kOutputRateHz / 2.0 + 8 * bin_hz;
    };
    double fundamental = 0, alias = 1e-300;
    for (std::size_t k = 0; k <= n / 2; ++k) {
        const double f = k * bin_hz;
        if (std::fabs(f - f0_hz) <= 8 * bin_hz) fundamental = std::max(fundamental, magnitude(k));
        if (!near_harmonic(k)) alias = std::max(alias, magnitude(k));
    }
    return 20.0 * std::log10(alias / fundamental);
}

}  // namespace humtone::testing
