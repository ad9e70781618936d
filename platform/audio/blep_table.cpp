#include "platform/audio/blep_table.h"

#include <cmath>
#include <numbers>

#include "platform/audio/blep_renderer.h"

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

}  // namespace

std::vector<float> ComputeBlepTable() {
    // The step is the running integral of the kernel, by Simpson's rule between the table's points.
    constexpr int kPoints = kBlepTaps * kBlepPhases;
    constexpr double kDx = 1.0 / kBlepPhases;
    std::vector<double> integral(kPoints + 1, 0.0);
    const double start = -kBlepTaps / 2.0;
    // Each interval's end is the next one's start, exactly (the step is a power of two, so every
    // point is a binary fraction): the kernel there is computed once.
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

}  // namespace humtone::audio
