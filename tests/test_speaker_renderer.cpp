// The emulated speaker's audio path, offline: stamped port writes in, 48 kHz PCM out, with a fake
// monotonic clock and fake audio callbacks of varying size and wake-up time.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "platform/audio/pit8254.h"
#include "platform/audio/speaker_renderer.h"
#include "support/audio_analysis.h"

namespace humtone::audio {
namespace {

using testing::AudioEdge;
using testing::FindEdges;
using testing::SpeakerLevels;

constexpr double kNsPerSample = 1e9 / kOutputRateHz;
constexpr std::int64_t kMs = 1'000'000;

// A sound card and its callbacks, in simulated time. Sample n leaves the DAC at
// dac_offset + n * ns_per_sample * (1 + rate_error); the callback for a buffer wakes `lead` before its
// first sample leaves, plus a random delay, and sees every write stamped before it woke.
class FakeStream {
  public:
    struct Options {
        std::vector<int> buffer_frames{128};
        double wake_jitter_ns = 0;
        double dac_noise_ns = 0;
        double rate_error = 0;
        double lead_ns = 5e6;
    };
    explicit FakeStream(Options options) : options_(std::move(options)) {}

    void write(std::int64_t stamp_ns, std::uint16_t port, std::uint8_t value) {
        writes_.push_back({stamp_ns, port, value});
    }
    // The engine's tone sequence, a microsecond per port access; and its silencing.
    void tone(std::int64_t at_ns, int divisor) {
        write(at_ns, 0x43, 0xb6);
        write(at_ns + 1000, 0x42, static_cast<std::uint8_t>(divisor & 0xff));
        write(at_ns + 2000, 0x42, static_cast<std::uint8_t>(divisor >> 8));
        write(at_ns + 3000, 0x61, 0x03);
    }
    void off(std::int64_t at_ns) { write(at_ns, 0x61, 0x00); }

    // When sample `sample` (fractional, counted from the stream's start) leaves the DAC.
    double dacTime(double sample) const {
        return kDacOffsetNs + sample * kNsPerSample * (1 + options_.rate_error);
    }
    // Drops the output so far; `out` starts again at the next sample.
    void clearOutput() {
        out_start_ += static_cast<double>(out.size());
        out.clear();
    }
    double outStart() const { return out_start_; }

    // Runs callbacks until the DAC has passed `until_ns`.
    void runUntil(std::int64_t until_ns) {
        std::vector<float> buffer;
        while (dacTime(static_cast<double>(rendered_)) < static_cast<double>(until_ns)) {
            const int frames = options_.buffer_frames[callbacks_++ % options_.buffer_frames.size()];
            const double dac = dacTime(static_cast<double>(rendered_));
            double wake = dac - options_.lead_ns + jitter_(rng_) * options_.wake_jitter_ns;
            wake = std::max(wake, last_wake_);
            last_wake_ = wake;
            while (next_write_ < writes_.size() && writes_[next_write_].stamp_ns <= wake) {
                ASSERT_TRUE(renderer.queue().push(writes_[next_write_++]));
            }
            buffer.assign(frames, 0.0f);
            const double reported = dac + noise_(rng_) * options_.dac_noise_ns;
            renderer.render(buffer.data(), frames, 1, static_cast<std::int64_t>(reported),
                            static_cast<std::int64_t>(wake));
            if (record) {
                out.insert(out.end(), buffer.begin(), buffer.end());
            } else {
                out_start_ += frames;
            }
            rendered_ += frames;
        }
    }

    // Where each speaker step should lie, in nanoseconds of the writes' clock: the same writes through
    // a model of their own.
    std::vector<double> expectedEdgesNs() const {
        Pit8254Speaker model;
        std::vector<double> edges;
        bool level = false;
        const auto check = [&](Tick tick) {
            const bool now = model.speaker() && !(model.wavePeriod() && *model.wavePeriod() < 50);
            if (now != level) edges.push_back(static_cast<double>(tick) * 1e9 / kPitInputClockHz);
            level = now;
        };
        for (const PortWrite& w : writes_) {
            const Tick tick = TickAt(0, w.stamp_ns);
            while (model.nextEvent() && *model.nextEvent() <= tick) {
                const Tick at = *model.nextEvent();
                model.advance(at);
                check(at);
            }
            model.write(w.port, w.value, tick);
            check(tick);
        }
        return edges;
    }

    static constexpr double kDacOffsetNs = 20e6;
    SpeakerRenderer renderer{0, Pit8254Speaker{}};
    std::vector<float> out;
    bool record = true;

  private:
    Options options_;
    std::vector<PortWrite> writes_;
    std::size_t next_write_ = 0;
    std::int64_t rendered_ = 0;
    double out_start_ = 0;
    std::size_t callbacks_ = 0;
    double last_wake_ = -1e18;
    std::mt19937 rng_{12345};
    std::uniform_real_distribution<double> jitter_{0.0, 1.0};
    std::normal_distribution<double> noise_{0.0, 1.0};
};

// For each edge in the output, from `first_expected` on: when it left the DAC minus when its write's
// clock placed it, in nanoseconds.
std::vector<double> Latencies(const FakeStream& s, std::size_t first_expected = 0) {
    const std::vector<AudioEdge> heard = FindEdges(SpeakerLevels(s.out));
    const std::vector<double> expected = s.expectedEdgesNs();
    EXPECT_EQ(heard.size(), expected.size() - first_expected);
    std::vector<double> latencies;
    for (std::size_t i = 0; i < heard.size() && first_expected + i < expected.size(); ++i) {
        // Two steps a sample or two apart (the gate closing just after OUT2 rose) blur into one short
        // pulse whose half-level crossings say little about either step.
        const bool crowded = (i > 0 && heard[i].at - heard[i - 1].at < 4) ||
                             (i + 1 < heard.size() && heard[i + 1].at - heard[i].at < 4);
        if (!crowded)
            latencies.push_back(s.dacTime(s.outStart() + heard[i].at) - expected[first_expected + i]);
        printf("E %zu at %.3f prev %.3f next %.3f rising %d exp %.3f lat %.1f\n", i, heard[i].at,
               heard[i - 1].at, heard[i + 1].at, heard[i].rising, expected[first_expected + i] / 1000,
               (s.dacTime(s.outStart() + heard[i].at) - expected[first_expected + i]) / 1000);
    }
    return latencies;
}

double Spread(const std::vector<double>& v) {
    const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
    return *hi - *lo;
}

// Divisor 1193, as the engine programs 1000 Hz: 1193182 / 1193 = 1000.152 Hz, played for 1 s.
TEST(SpeakerRenderer, PitchLengthAndLevel) {
    FakeStream s({});
    s.tone(300 * kMs, 1193);
    s.off(1300 * kMs);
    // Divisor 1000 for the 100 ms tone, so that the gate closes mid-way through a high half-cycle and
    // the tone's end is an edge (with 1193 it would cut a sliver 17 ticks wide).
    s.tone(1500 * kMs, 1000);
    s.off(1600 * kMs);
    s.runUntil(2700 * kMs);

    const auto edges = FindEdges(SpeakerLevels(s.out));
    ASSERT_GT(edges.size(), 2000u);
    EXPECT_NEAR(testing::FrequencyHz(edges, edges.front().at, edges.front().at + kOutputRateHz), 1000.1525,
                0.01);

    // The 100 ms tone: from its first edge (the gate opens) to its last (the gate closes).
    std::vector<AudioEdge> second;
    for (const AudioEdge& e : edges) {
        if (e.at > edges.front().at + 1.1 * kOutputRateHz) second.push_back(e);
    }
    ASSERT_FALSE(second.empty());
    EXPECT_TRUE(second.front().rising);
    EXPECT_FALSE(second.back().rising);
    EXPECT_NEAR(second.back().at - second.front().at, 4800.0 - 0.144, 1.0);  // write stamps 99.997 ms apart

    // Around zero while it sounds, exactly zero before the first tone and once the last has died away.
    const auto start = static_cast<std::size_t>(edges.front().at);
    double sum = 0;
    for (std::size_t n = start + 24000; n < start + 48000; ++n) sum += s.out[n];
    EXPECT_LT(std::fabs(sum / 24000), 1e-3 * kSpeakerAmplitude);
    EXPECT_TRUE(std::all_of(s.out.begin(), s.out.begin() + static_cast<std::ptrdiff_t>(start) - kBlepTaps,
                            [](float v) { return v == 0.0f; }));
    EXPECT_EQ(s.out.back(), 0.0f);
    const auto [lo, hi] = std::minmax_element(s.out.begin(), s.out.end());
    EXPECT_LT(std::max(-*lo, *hi), 1.0f);
}

// Harmonics above 24 kHz must not fold back: everything that is not a harmonic of the tone stays
// 80 dB below its fundamental.
TEST(SpeakerRenderer, AliasFloor) {
    for (const int divisor : {2712, 1193, 298}) {  // 440, 1000 and 4000 Hz at the engine's clock
        SCOPED_TRACE(divisor);
        FakeStream s({});
        s.tone(10 * kMs, divisor);
        s.runUntil(3500 * kMs);
        const std::vector<float> steady(s.out.begin() + kOutputRateHz, s.out.end());
        EXPECT_LT(testing::AliasFloorDb(steady, static_cast<double>(kPitInputClockHz) / divisor), -80.0);
    }
}

// A tone above the Nyquist limit is silence, not a folded-back whine; one just below still sounds.
TEST(SpeakerRenderer, AboveNyquistIsSilent) {
    for (const int divisor : {36, 40, 49}) {  // 33144 Hz (the slider's top), 29830 Hz, 24351 Hz
        SCOPED_TRACE(divisor);
        FakeStream s({});
        s.tone(10 * kMs, divisor);
        s.off(300 * kMs);
        s.runUntil(400 * kMs);
        EXPECT_TRUE(std::all_of(s.out.begin(), s.out.end(), [](float v) { return v == 0.0f; }));
    }
    FakeStream s({});
    s.tone(10 * kMs, 400);
    s.runUntil(100 * kMs);
    EXPECT_GT(*std::max_element(s.out.begin(), s.out.end()), 0.1f);
}

// Callbacks of mixed sizes that wake up to 3 ms late, and DAC times with a few microseconds of noise:
// every edge still sounds at its write's time plus one constant latency, to well within a sample.
TEST(SpeakerRenderer, ConstantLatencyUnderJitter) {
    FakeStream s({.buffer_frames = {128, 64, 441, 128, 256, 32, 512, 100},
                  .wake_jitter_ns = 3e6,
                  .dac_noise_ns = 5e3,
                  .lead_ns = 6e6});
    std::mt19937 rng(7);
    std::int64_t t = 500 * kMs;  // the device waits for the stream to settle before the first write
    for (int i = 0; i < 40; ++i) {
        s.tone(t, std::uniform_int_distribution<int>(300, 3000)(rng));
        t += std::uniform_int_distribution<std::int64_t>(5, 80)(rng) * kMs + 123'457;
        s.off(t);
        t += std::uniform_int_distribution<std::int64_t>(1, 30)(rng) * kMs + 54'321;
    }
    s.runUntil(t + 100 * kMs);
    const auto latencies = Latencies(s);
    ASSERT_GT(latencies.size(), 500u);
    EXPECT_LT(Spread(latencies), 0.5 * kNsPerSample);
    EXPECT_EQ(s.renderer.lateWrites(), 0);
    EXPECT_LT(s.renderer.latencyNs(), 20e6);
}

// A sound card whose crystal runs 80 ppm fast: a tone after an hour sits as exactly on its write's
// time as the first one did.
TEST(SpeakerRenderer, NoDriftOverAnHour) {
    FakeStream s({.buffer_frames = {1024}, .dac_noise_ns = 5e3, .rate_error = -80e-6});
    constexpr std::int64_t kHour = 3600LL * 1000 * kMs;
    s.tone(500 * kMs, 1193);
    s.off(520 * kMs);
    s.runUntil(600 * kMs);
    const auto first = Latencies(s);
    ASSERT_EQ(first.size(), 40u);
    s.clearOutput();
    s.record = false;
    s.runUntil(kHour - 100 * kMs);
    s.record = true;
    s.tone(kHour, 1193);
    s.off(kHour + 20 * kMs);
    s.runUntil(kHour + 100 * kMs);
    std::vector<double> all = Latencies(s, first.size());
    ASSERT_EQ(all.size(), first.size());
    all.insert(all.end(), first.begin(), first.end());
    EXPECT_LT(Spread(all), kNsPerSample);
}

}  // namespace
}  // namespace humtone::audio
