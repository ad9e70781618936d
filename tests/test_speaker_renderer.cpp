// The emulated speaker's audio path, offline: stamped port writes in, 48 kHz PCM out, with a fake
// monotonic clock and fake audio callbacks of varying size and wake-up time.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/blep_table.h"
#include "platform/audio/pit8254.h"
#include "platform/audio/speaker_renderer.h"
#include "support/audio_analysis.h"
#include "support/fake_audio_stream.h"

namespace humtone::audio {
namespace {

using testing::AudioEdge;
using testing::FakeStream;
using testing::FindEdges;
using testing::kMs;
using testing::kNsPerSample;
using testing::SpeakerLevels;

// For each edge in the output: when it left the DAC minus when its write's clock placed the written
// edge nearest to it (after the first edge's latency), in nanoseconds. `first_expected` skips written
// edges from before the output began.
std::vector<double> Latencies(const FakeStream& s, std::size_t first_expected = 0) {
    const std::vector<AudioEdge> heard = FindEdges(SpeakerLevels(s.out));
    const std::vector<double> all = s.expectedEdgesNs();
    const std::vector<double> expected(all.begin() + static_cast<std::ptrdiff_t>(first_expected), all.end());
    std::vector<double> latencies;
    if (heard.empty() || expected.empty()) return latencies;
    const double first = s.dacTime(s.outStart() + heard.front().at) - expected.front();
    for (std::size_t i = 0; i < heard.size(); ++i) {
        // Two steps a sample or two apart (the gate closing just after OUT2 rose) blur into one short
        // pulse whose half-level crossings say little about either step.
        const bool crowded = (i > 0 && heard[i].at - heard[i - 1].at < 4) ||
                             (i + 1 < heard.size() && heard[i + 1].at - heard[i].at < 4);
        if (crowded) continue;
        const double sounded = s.dacTime(s.outStart() + heard[i].at);
        auto it = std::lower_bound(expected.begin(), expected.end(), sounded - first);
        if (it == expected.end() ||
            (it != expected.begin() && *it - (sounded - first) > (sounded - first) - it[-1])) {
            --it;
        }
        latencies.push_back(sounded - *it);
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

// The step table the program was built with is the one its source computes, bit for bit: a build
// that compiled in a stale or truncated table would shape every step wrongly.
TEST(SpeakerRenderer, TheBuiltInStepTableIsTheComputedOne) {
    const std::vector<float> computed = ComputeBlepTable();
    ASSERT_EQ(computed.size(), static_cast<std::size_t>((kBlepPhases + 1) * kBlepTaps));
    EXPECT_TRUE(std::equal(computed.begin(), computed.end(), BlepTable()));
    // Each row ends a whole step on: the last tap of the last phase has reached the level.
    EXPECT_EQ(computed.back(), 0.0f);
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
        // Rests long enough for the held level to fade out, which SpeakerLevels() cannot undo.
        t += std::uniform_int_distribution<std::int64_t>(25, 55)(rng) * kMs + 54'321;
    }
    s.runUntil(t + 100 * kMs);
    const auto latencies = Latencies(s);
    ASSERT_GT(latencies.size(), 500u);
    EXPECT_LT(Spread(latencies), 0.5 * kNsPerSample);
    EXPECT_EQ(s.renderer.lateWrites(), 0);
    EXPECT_LT(s.renderer.latencyNs(), 20e6);
}

// The sink plays a 4 ms gap (an xrun) in the middle of a tone: the edges after it still sound at
// their writes' times plus the same latency, not 4 ms late and not drifting back over the next
// second. Only the few edges whose time fell inside the gap are out of place.
TEST(SpeakerRenderer, XrunMovesTheTimelineAtOnce) {
    FakeStream s({.dac_noise_ns = 5e3, .xrun_sample = 48000.0, .xrun_ns = 4e6});
    s.tone(500 * kMs, 1193);
    s.off(1800 * kMs);
    s.runUntil(1900 * kMs);
    std::vector<double> latencies = Latencies(s);
    ASSERT_GT(latencies.size(), 2000u);
    std::vector<double> sorted = latencies;
    std::sort(sorted.begin(), sorted.end());
    const double median = sorted[sorted.size() / 2];
    const auto off = std::count_if(latencies.begin(), latencies.end(),
                                   [&](double l) { return std::fabs(l - median) > kNsPerSample / 2; });
    EXPECT_LE(off, 10) << "4 ms of a 1000 Hz tone hold 8 edges";
    EXPECT_EQ(s.renderer.clock().resyncs(), 1);
}

// One DAC time report 1.5 ms off (as PipeWire gives after a late callback) moves nothing.
TEST(SpeakerRenderer, OneBadReportIsIgnored) {
    FakeStream s({.dac_noise_ns = 5e3, .bad_report_sample = 128 * 300, .bad_report_ns = 1.5e6});
    s.tone(500 * kMs, 1193);
    s.off(1200 * kMs);
    s.runUntil(1300 * kMs);
    const std::vector<double> latencies = Latencies(s);
    ASSERT_GT(latencies.size(), 1000u);
    EXPECT_LT(Spread(latencies), kNsPerSample / 2);
    EXPECT_EQ(s.renderer.clock().resyncs(), 0);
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

// A renderer for a stream woken from rest: no start-up silence, so a tone written before the stream
// runs starts at its first sample; and the latency the stream had before the rest, so that a tone is
// heard as far from its write as before. Each tone whole, and no write late.
struct StartCase {
    const char* name;
    double startup_samples;
    double latency_floor_ns;
    std::int64_t tone_ns;  // the stream's first sample leaves the DAC at 20 ms
    double min_latency_ns;
    double max_latency_ns;
};

class StartOfAStream : public ::testing::TestWithParam<StartCase> {};

TEST_P(StartOfAStream, FirstEdgeWhereTheRendererPlacesIt) {
    const StartCase& c = GetParam();
    FakeStream s(
        {.dac_noise_ns = 5e3, .startup_samples = c.startup_samples, .latency_floor_ns = c.latency_floor_ns});
    s.tone(c.tone_ns, 1000);
    s.off(c.tone_ns + 100 * kMs);
    s.runUntil(c.tone_ns + 300 * kMs);
    const auto edges = FindEdges(SpeakerLevels(s.out));
    ASSERT_GT(edges.size(), 2u);
    const double gate_on_ns = static_cast<double>(c.tone_ns) + 3000;  // tone() opens the gate last
    const double latency = s.dacTime(s.outStart() + edges.front().at) - gate_on_ns;
    EXPECT_GE(latency, c.min_latency_ns);
    EXPECT_LE(latency, c.max_latency_ns);
    EXPECT_NEAR(edges.back().at - edges.front().at, 4800.0 - 0.144, 1.0);
    EXPECT_EQ(s.renderer.lateWrites(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    SpeakerRenderer, StartOfAStream,
    ::testing::Values(
        // Written at 1 ms, before the stream: after the start-up silence, or at the first sample.
        StartCase{"NewStream", kStartupSamples, 0, 1 * kMs, 48e6, 51e6},
        StartCase{"WokenStream", 0, 0, 1 * kMs, 18e6, 21e6},
        // Written once the stream runs: its own latency (5 ms lead, 128-frame buffers), or the floor.
        StartCase{"OwnLatency", kStartupSamples, 0, 300 * kMs, 0, 15e6},
        StartCase{"LatencyKeptFromBeforeTheRest", 0, 30e6, 300 * kMs, 30e6, 32e6}),
    [](const ::testing::TestParamInfo<StartCase>& info) { return std::string(info.param.name); });

// The device does not wait for the stream to run before the program writes: a tone written before
// the first buffer sounds once the stream's start-up samples are past, whole and in its own rhythm,
// and the next tone, after a rest, is back to the stream's own latency.
TEST(SpeakerRenderer, WritesBeforeTheStreamRunsKeepTheirShape) {
    FakeStream s({.dac_noise_ns = 5e3});
    s.tone(1 * kMs, 1000);
    s.off(101 * kMs);
    s.tone(600 * kMs, 1000);
    s.off(700 * kMs);
    s.runUntil(900 * kMs);
    const auto edges = FindEdges(SpeakerLevels(s.out));
    std::vector<AudioEdge> first, second;
    for (const AudioEdge& e : edges) (e.at < 0.3 * kOutputRateHz ? first : second).push_back(e);
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    EXPECT_GE(first.front().at, kStartupSamples);
    // Each tone lasts its 100 ms (write stamps 99.997 ms apart; the last edge is the gate closing).
    EXPECT_NEAR(first.back().at - first.front().at, 4800.0 - 0.144, 1.0);
    EXPECT_NEAR(second.back().at - second.front().at, 4800.0 - 0.144, 1.0);
    // The second sounds one ordinary latency after its write.
    const double second_latency = s.dacTime(s.outStart() + second.front().at) - 600 * kMs;
    EXPECT_LT(second_latency, 15e6);
    EXPECT_EQ(s.renderer.lateWrites(), 0);
}

// DAC time reports that scatter by microseconds and callbacks of every size must not move a steady
// tone's edges: they follow the chip's clock in samples, so nothing but harmonics rises above the
// renderer's own floor, even at 10 kHz where a wobble of 0.1 us shows at -50 dB.
TEST(SpeakerRenderer, SteadyToneIsExactlyPeriodicUnderClockJitter) {
    for (const int divisor : {1193, 271, 119}) {  // 1000, 4403 and 10027 Hz
        SCOPED_TRACE(divisor);
        FakeStream s({.buffer_frames = {128, 64, 441, 128, 256, 32, 512, 100},
                      .wake_jitter_ns = 2e6,
                      .dac_noise_ns = 20e3,
                      .rate_error = 30e-6,
                      .lead_ns = 6e6});
        s.tone(300 * kMs, divisor);
        s.runUntil(2500 * kMs);
        const std::vector<float> steady(s.out.begin() + kOutputRateHz / 2, s.out.end());
        EXPECT_LT(testing::AliasFloorDb(steady, static_cast<double>(kPitInputClockHz) / divisor), -100.0);
    }
}

// The largest sample-to-sample step in out[from, to).
double LargestStep(const std::vector<float>& out, std::size_t from, std::size_t to) {
    double largest = 0;
    for (std::size_t n = from + 1; n < std::min(to, out.size()); ++n)
        largest = std::max(largest, static_cast<double>(std::fabs(out[n] - out[n - 1])));
    return largest;
}

// After the gate closes, whatever the DC blocker holds fades to exact silence without a click, from
// a square wave and from a level held high (mode 2 leaves OUT2 high most of the time).
TEST(SpeakerRenderer, GateOffFadesToSilenceWithoutAClick) {
    struct Case {
        const char* name;
        std::uint8_t control;
        int divisor;
        std::uint8_t off;  // port 0x61 afterwards
    };
    for (const Case& c :
         {Case{"square, gate and speaker off", 0xb6, 1193, 0x00},
          Case{"square, only the gate off", 0xb6, 271, 0x02}, Case{"rate generator", 0xb4, 1193, 0x00}}) {
        SCOPED_TRACE(c.name);
        FakeStream s({.dac_noise_ns = 5e3});
        s.write(300 * kMs, 0x43, c.control);
        s.write(300 * kMs + 1000, 0x42, static_cast<std::uint8_t>(c.divisor & 0xff));
        s.write(300 * kMs + 2000, 0x42, static_cast<std::uint8_t>(c.divisor >> 8));
        s.write(300 * kMs + 3000, 0x61, 0x03);
        s.write(800 * kMs, 0x61, c.off);
        s.runUntil(900 * kMs);
        EXPECT_TRUE(s.renderer.silent());
        // The gate-off edge sounds one latency after its write, kBlepDelaySamples after its step.
        const double off_ns = 800 * kMs + s.renderer.latencyNs();
        const auto off = static_cast<std::size_t>(
            (off_ns - FakeStream::kDacOffsetNs) / testing::kNsPerSample + kBlepDelaySamples);
        const auto [lo, hi] = std::minmax_element(s.out.begin() + static_cast<std::ptrdiff_t>(off) - 480,
                                                  s.out.begin() + static_cast<std::ptrdiff_t>(off) - 50);
        ASSERT_GT(*hi - *lo, 0.01f) << "the tone sounds until then";
        EXPECT_LT(LargestStep(s.out, off + kOutputRateHz / 1000, off + kOutputRateHz / 20), 1e-3);
        EXPECT_TRUE(std::all_of(s.out.begin() + static_cast<std::ptrdiff_t>(off + kOutputRateHz / 40),
                                s.out.end(), [](float v) { return v == 0.0f; }));
    }
}

// A full queue loses writes; the audio side then takes the UI's model instead, so a tone whose
// gate-off was among the lost writes still stops.
TEST(SpeakerRenderer, FullQueueHandsOverTheModel) {
    SpeakerRenderer renderer(0, Pit8254Speaker{});
    Pit8254Speaker ui;
    std::int64_t now = 1 * kMs;
    const auto out = [&](std::uint16_t port, std::uint8_t value) {
        ui.write(port, value, TickAt(0, now));
        renderer.submit({now, port, value}, ui);
        now += 1000;
    };
    out(0x43, 0xb6);
    out(0x42, 0xa9);
    out(0x42, 0x04);
    out(0x61, 0x03);
    for (std::size_t i = 0; i < kPortWriteQueueSize; ++i) out(0x43, 0xb6);  // fills the queue
    out(0x61, 0x00);  // lost, but the model sent instead has the gate closed
    std::vector<float> buffer(128);
    double peak_late = 0;
    for (int callback = 0; callback < 400; ++callback) {
        const std::int64_t dac = 20 * kMs + callback * 128 * static_cast<std::int64_t>(testing::kNsPerSample);
        renderer.render(buffer.data(), 128, 1, dac, dac - 5 * kMs);
        if (callback > 300) {
            for (const float v : buffer) peak_late = std::max(peak_late, static_cast<double>(std::fabs(v)));
        }
    }
    EXPECT_EQ(renderer.snapshotsTaken(), 1);
    EXPECT_EQ(renderer.model().port61() & 0x03, 0);
    EXPECT_EQ(peak_late, 0.0);
    EXPECT_EQ(renderer.queue().size(), 0u);
}

// A mute request fades the output out within kMuteFadeSamples and keeps it silent while the old tone
// goes on underneath; the unmute mark before the next tone lets that tone, and only it, sound.
TEST(SpeakerRenderer, MuteFadesAndTheNextToneLiftsIt) {
    FakeStream s({});
    s.tone(300 * kMs, 1193);
    s.runUntil(500 * kMs);
    const std::size_t muted_at = s.out.size();
    s.mute_requests = 1;
    s.runUntil(700 * kMs);
    const auto peak = [&](std::size_t from, std::size_t to) {
        return *std::max_element(s.out.begin() + static_cast<std::ptrdiff_t>(from),
                                 s.out.begin() + static_cast<std::ptrdiff_t>(to),
                                 [](float a, float b) { return std::fabs(a) < std::fabs(b); });
    };
    EXPECT_GT(std::fabs(peak(muted_at - 100, muted_at)), 0.2f);
    EXPECT_LT(std::fabs(peak(muted_at + kMuteFadeSamples * 7 / 8, muted_at + kMuteFadeSamples)), 0.01f);
    EXPECT_TRUE(std::all_of(s.out.begin() + static_cast<std::ptrdiff_t>(muted_at + kMuteFadeSamples),
                            s.out.end(), [](float v) { return v == 0.0f; }));
    EXPECT_TRUE(s.renderer.silent());
    EXPECT_EQ(s.renderer.silencedBy(), 1);
    // The engine ends the old tone while muted; a new tone, of another pitch, after the mark.
    s.off(650 * kMs);
    s.clearOutput();
    s.write(700 * kMs, kUnmuteMark, 1);
    s.tone(700 * kMs + 1000, 298);
    s.off(1000 * kMs);
    s.runUntil(1200 * kMs);
    const auto edges = FindEdges(SpeakerLevels(s.out));
    ASSERT_GT(edges.size(), 100u);
    EXPECT_NEAR(testing::FrequencyHz(edges, edges.front().at, edges.front().at + kOutputRateHz / 10),
                static_cast<double>(kPitInputClockHz) / 298, 1.0);
    EXPECT_FALSE(s.renderer.silent() && s.renderer.silencedBy() >= 0);
    EXPECT_EQ(s.out.back(), 0.0f);
}

// The UI thread and the audio thread at once, as the device runs them: bursts of writes that overflow
// the queue now and then, a mute request and its mark, while the other thread renders with the
// clock running. At the end both sides agree on the hardware, and the output has gone quiet.
TEST(SpeakerRenderer, TwoThreadsAgreeOnTheHardware) {
    SpeakerRenderer renderer(0, Pit8254Speaker{});
    std::atomic<std::int64_t> now_ns{0};
    std::atomic<std::uint32_t> mute_requests{0};
    std::atomic<bool> done{false};
    std::thread audio([&] {
        std::vector<float> buffer(128 * 2);
        std::int64_t sample = 0;
        while (!done.load()) {
            // The card's clock leads the UI's by 5 ms and follows it; time passes on the UI side.
            const std::int64_t dac = 5 * kMs + sample * static_cast<std::int64_t>(testing::kNsPerSample);
            if (dac - 5 * kMs > now_ns.load() + 20 * kMs) {
                std::this_thread::yield();
                continue;
            }
            renderer.render(buffer.data(), 128, 2, dac, dac - 5 * kMs, mute_requests.load());
            sample += 128;
        }
    });
    Pit8254Speaker ui;
    std::mt19937 rng(3);
    const auto out = [&](std::uint16_t port, std::uint8_t value) {
        const std::int64_t now = now_ns.fetch_add(std::uniform_int_distribution<int>(100, 3000)(rng)) + 1;
        if (port != kUnmuteMark) ui.write(port, value, TickAt(0, now));
        renderer.submit({now, port, value}, ui);
    };
    for (int burst = 0; burst < 40; ++burst) {
        const int writes = burst % 7 == 3 ? 6000 : 40;  // now and then more than the queue holds
        for (int i = 0; i < writes; ++i) {
            const int divisor = std::uniform_int_distribution<int>(100, 5000)(rng);
            out(0x43, 0xb6);
            out(0x42, static_cast<std::uint8_t>(divisor & 0xff));
            out(0x42, static_cast<std::uint8_t>(divisor >> 8));
            out(0x61, static_cast<std::uint8_t>(i % 2 ? 0x03 : 0x00));
        }
        if (burst == 20) {
            mute_requests.fetch_add(1);
            out(kUnmuteMark, 1);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    out(0x61, 0x00);
    const std::int64_t end = now_ns.load() + 200 * kMs;
    now_ns.store(end);
    // Wait (generously) until the audio side has played past the last write and gone quiet.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!(renderer.samplesRendered() * testing::kNsPerSample > static_cast<double>(end) &&
             renderer.silent()) &&
           std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    done.store(true);
    audio.join();
    EXPECT_TRUE(renderer.silent());
    EXPECT_EQ(renderer.queue().size(), 0u);
    EXPECT_GT(renderer.snapshotsTaken(), 0);
    EXPECT_EQ(renderer.model().port61() & 0x03, 0);
    EXPECT_EQ(renderer.model().mode(), ui.mode());
}

}  // namespace
}  // namespace humtone::audio
