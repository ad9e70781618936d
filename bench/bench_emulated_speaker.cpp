// The emulated speaker's renderer, offline with a simulated sound card: CPU per second of audio,
// alias floor, and how exactly tone edges land against their port writes over 60 s of random tones
// with jittery callbacks. Prints figures; asserts nothing.

#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

#include "support/audio_analysis.h"
#include "support/fake_audio_stream.h"

namespace {

using humtone::testing::FakeStream;
using humtone::testing::kMs;
using humtone::testing::kNsPerSample;

// CPU time of the calling thread alone, so other processes and time spent waiting do not count.
double ThreadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The nearest whole divisor, so the tone played is slightly off the one asked: 1000 Hz gives
// 1193.28, hence 1193, and 15000 Hz gives 79.55, hence 80.
int Divisor(double hz) {
    return static_cast<int>(std::lround(1193280.0 / hz));
}

// Each case gets a fresh stream and one tone at 10 ms that holds to the end, so the cost is that
// of a steady tone.
void CpuPerSecond() {
    std::printf("Renderer CPU, 128-frame callbacks, 60 s of audio each:\n");
    struct Case {
        const char* name;
        double hz;  // 0: silence
    };
    for (const Case c :
         {Case{"silence", 0}, Case{"440 Hz", 440}, Case{"1000 Hz", 1000}, Case{"4000 Hz", 4000},
          Case{"15000 Hz", 15000}, Case{"23000 Hz", 23000}, Case{"32000 Hz (above Nyquist)", 32000}}) {
        FakeStream s({});
        // The samples are not looked at here, so recording is turned off before the clock runs.
        s.record = false;
        // Silence writes no tone at all, which also keeps Divisor from dividing by zero.
        if (c.hz > 0) s.tone(10 * kMs, Divisor(c.hz));
        const double start = ThreadCpuSeconds();
        s.runUntil(60'000 * kMs);
        // Seconds of CPU over 60 s of audio: 0.06 s gives 1000 us per second, and dividing that by
        // 1e4 below gives 0.1 %.
        const double per_second_us = (ThreadCpuSeconds() - start) / 60 * 1e6;
        std::printf("  %-26s %8.1f us CPU per s of audio = %.4f %% of a core\n", c.name, per_second_us,
                    per_second_us / 1e4);
    }
}

void AliasFloor() {
    std::printf("Alias floor (strongest non-harmonic component, 2^17 samples, Kaiser window):\n");
    for (const double hz : {440.0, 1000.0, 4000.0, 10000.0, 15000.0, 20000.0}) {
        FakeStream s({});
        s.tone(10 * kMs, Divisor(hz));
        s.runUntil(3800 * kMs);
        // The first second is dropped, so the tone's onset at 10 ms does not count as alias. The
        // 2.8 s left must cover the 2^17 samples analysed: at 48 kHz they are 134,400, just above
        // 131,072.
        const std::vector<float> steady(s.out.begin() + humtone::audio::kOutputRateHz, s.out.end());
        // Harmonics lie on multiples of the frequency really played, so it is worked out from the
        // rounded divisor; the asked 15000 Hz would put them in the wrong places.
        const double f0 = static_cast<double>(humtone::audio::kPitInputClockHz) / Divisor(hz);
        std::printf("  %8.2f Hz (divisor %5d): %7.1f dB below the fundamental\n", f0, Divisor(hz),
                    -humtone::testing::AliasFloorDb(steady, f0));
    }
}

// Plays random tones with gaps, finds the edges in the output and matches each to a written one.
// The median delay counts as latency, and only the spread around it as error.
void Placement() {
    // Mixed buffer sizes, wake-ups up to 3 ms late, DAC times with 5 us of noise, a card 30 ppm fast.
    FakeStream s({.buffer_frames = {128, 64, 441, 128, 256, 32, 512, 100},
                  .wake_jitter_ns = 3e6,
                  .dac_noise_ns = 5e3,
                  .rate_error = -30e-6,
                  .lead_ns = 6e6});
    // A fixed seed, so that runs of the same build play the same tones and their figures can be
    // compared.
    std::mt19937 rng(2024);
    std::int64_t t = 500 * kMs;
    int tones = 0;
    while (t < 60'500 * kMs) {
        // Audible tones only: an edge must be a clean step to be located in the output.
        s.tone(t, std::uniform_int_distribution<int>(120, 20000)(rng));
        // Drawn in microseconds and scaled to nanoseconds: tones last 5 to 200 ms, the gaps after
        // them 1 to 50 ms.
        t += std::uniform_int_distribution<std::int64_t>(5'000, 200'000)(rng) * 1000;
        s.off(t);
        t += std::uniform_int_distribution<std::int64_t>(1'000, 50'000)(rng) * 1000;
        ++tones;
    }
    // 100 ms beyond the last gap, so that the final edge gets through the latency and into the
    // output.
    s.runUntil(t + 100 * kMs);
    const auto heard = humtone::testing::FindEdges(humtone::testing::SpeakerLevels(s.out));
    const auto expected = s.expectedEdgesNs();
    // Each clean edge against the written edge nearest to it, after the first edge's latency.
    const double first_latency = s.dacTime(heard.front().at) - expected.front();
    std::vector<double> latency;
    for (std::size_t i = 0; i < heard.size(); ++i) {
        // Edges under 4 samples apart blur into each other and cannot be located singly, so both
        // are left out.
        const bool crowded = (i > 0 && heard[i].at - heard[i - 1].at < 4) ||
                             (i + 1 < heard.size() && heard[i + 1].at - heard[i].at < 4);
        if (crowded) continue;
        const double sounded = s.dacTime(heard[i].at);
        // lower_bound finds the first written edge at or after the target, and the one before it
        // may be nearer. For a target of 1000 between edges at 900 and 1200, it stops at 1200, 200
        // away, and steps back to 900, 100 away.
        auto it = std::lower_bound(expected.begin(), expected.end(), sounded - first_latency);
        if (it != expected.begin() && (it == expected.end() || *it - (sounded - first_latency) >
                                                                   (sounded - first_latency) - *(it - 1))) {
            --it;
        }
        // The whole delay is kept; first_latency served only to find the partner.
        latency.push_back(sounded - *it);
    }
    std::vector<double> sorted = latency;
    std::sort(sorted.begin(), sorted.end());
    // The median, so that a few stray edges do not shift the latency the others are measured
    // against.
    const double median = sorted[sorted.size() / 2];
    double worst = 0, sum2 = 0;
    for (const double l : latency) {
        worst = std::max(worst, std::fabs(l - median));
        sum2 += (l - median) * (l - median);
    }
    std::printf(
        "Placement, offline (simulated card and clock), 60 s of %d random tones, %zu edges (%zu heard, %zu "
        "written):\n  latency %.3f ms (+ %d samples of step delay); edge error after it: rms %.2f us, worst "
        "%.2f us "
        "= %.3f samples; late writes %lld\n",
        tones, latency.size(), heard.size(), expected.size(), median / 1e6, humtone::audio::kBlepDelaySamples,
        std::sqrt(sum2 / static_cast<double>(latency.size())) / 1e3, worst / 1e3, worst / kNsPerSample,
        static_cast<long long>(s.renderer.lateWrites()));
}

}  // namespace

// The three measurements share no state, so each can run alone or in another order.
int main() {
    CpuPerSecond();
    AliasFloor();
    Placement();
    return 0;
}
