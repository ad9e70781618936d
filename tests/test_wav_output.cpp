// The WAV device's measuring runs against a full render of the same port writes: the length the
// header states before the first sample must be the length the sound really has.

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/ports/wav_output_device.h"

namespace humtone::ports {
namespace {

struct Write {
    std::int64_t at_ns;
    std::uint16_t port;
    std::uint8_t value;
};

// Tones of `count` (the 8254's divisor) from at_ms for length_ms, as the engine writes them.
void AddTone(std::vector<Write>& writes, std::int64_t at_ms, std::int64_t length_ms, std::uint16_t count) {
    const std::int64_t at_ns = at_ms * 1'000'000;
    writes.push_back({at_ns, 0x43, 0xb6});
    writes.push_back({at_ns, 0x42, static_cast<std::uint8_t>(count & 0xff)});
    writes.push_back({at_ns, 0x42, static_cast<std::uint8_t>(count >> 8)});
    writes.push_back({at_ns, 0x61, 0x03});
    writes.push_back({at_ns + length_ms * 1'000'000, 0x61, 0x00});
}

struct Played {
    audio::Tick end_tick = 0;
    std::int64_t total_samples = 0;
    std::string problem;
};

// One run of the writes through a device for `run`; `out` for a render.
Played Play(const std::vector<Write>& writes, const WavRun& run, std::FILE* out = nullptr) {
    std::int64_t now_ns = 0;
    WavOutputDevice device(run, out, [&now_ns] { return now_ns; });
    for (const Write& w : writes) {
        now_ns = w.at_ns;
        device.out(w.port, w.value);
    }
    Played played;
    played.problem = device.finish();
    played.end_tick = device.endTick();
    played.total_samples =
        run.purpose == WavRun::Purpose::Render ? device.samplesWritten() : device.totalSamples();
    return played;
}

std::uint32_t Le32(const std::vector<unsigned char>& b, std::size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

// Sounds long enough that the tail's run renders only their last stretch: the length it finds is the
// one a run that renders everything finds, and a render writes exactly that many samples, the last
// of them silent.
TEST(WavOutput, TheMeasuredLengthIsTheRenderedLength) {
    struct Case {
        const char* name;
        std::vector<Write> writes;
        int rate_hz;
        WavSampleFormat format;
    };
    std::vector<Write> chain;
    for (int i = 0; i < 120; ++i) AddTone(chain, i * 150, 100, static_cast<std::uint16_t>(300 + 97 * i));
    std::vector<Write> low_and_late;
    AddTone(low_and_late, 0, 400, 1193);
    AddTone(low_and_late, 9000, 37, 32000);  // a long rest, then a short tone near 37 Hz
    std::vector<Case> cases = {
        {"one tone of 5 s", {}, 48000, WavSampleFormat::Float32},
        {"a beep chain", chain, 48000, WavSampleFormat::Float32},
        {"a beep chain at 8 kHz", chain, 8000, WavSampleFormat::Int16},
        {"a beep chain at 384 kHz", chain, 384000, WavSampleFormat::Int16},
        {"a rest before a low tone", low_and_late, 44100, WavSampleFormat::Float32},
    };
    AddTone(cases[0].writes, 0, 5000, 1193);
    for (const Case& c : cases) {
        WavRun run;
        run.rate_hz = c.rate_hz;
        run.format = c.format;
        run.purpose = WavRun::Purpose::FindEnd;
        const Played end = Play(c.writes, run);
        run.purpose = WavRun::Purpose::MeasureTail;
        run.end_tick = end.end_tick;
        const Played measured = Play(c.writes, run);
        // The whole sound rendered: a stretch that starts before the first sample is all of it.
        run.end_tick = 0;
        const Played whole = Play(c.writes, run);
        ASSERT_GT(whole.total_samples, 1 << 17) << c.name << ": too short to test the stretch";
        EXPECT_EQ(measured.total_samples, whole.total_samples) << c.name;

        std::FILE* file = std::tmpfile();
        ASSERT_NE(file, nullptr);
        run.purpose = WavRun::Purpose::Render;
        run.total_samples = measured.total_samples;
        const Played rendered = Play(c.writes, run, file);
        EXPECT_EQ(rendered.problem, "") << c.name;
        EXPECT_EQ(rendered.total_samples, measured.total_samples) << c.name;
        std::vector<unsigned char> bytes(static_cast<std::size_t>(std::ftell(file)));
        std::rewind(file);
        ASSERT_EQ(std::fread(bytes.data(), 1, bytes.size(), file), bytes.size());
        std::fclose(file);
        const auto header = static_cast<std::size_t>(WavHeaderBytes(c.format));
        const auto width = static_cast<std::size_t>(WavBytesPerSample(c.format));
        ASSERT_EQ(bytes.size(), header + static_cast<std::size_t>(measured.total_samples) * width) << c.name;
        EXPECT_EQ(Le32(bytes, 4) + 8, bytes.size()) << c.name;
        EXPECT_EQ(Le32(bytes, header - 4), bytes.size() - header) << c.name;
        // The tail rang out: the last sample is silent (in 16 bits, 0).
        if (c.format == WavSampleFormat::Float32) {
            float last = 0;
            std::memcpy(&last, &bytes[bytes.size() - 4], 4);
            EXPECT_LT(std::abs(last), kTailSilence) << c.name;
        } else {
            EXPECT_EQ(bytes[bytes.size() - 1] | bytes[bytes.size() - 2], 0) << c.name;
        }
    }
}

// A stream that fails says why, once, and the device stops writing to it.
TEST(WavOutput, AWriteErrorIsReportedWithItsCause) {
    std::FILE* full = std::fopen("/dev/full", "wb");
    if (full == nullptr) GTEST_SKIP() << "no /dev/full here";
    std::vector<Write> writes;
    AddTone(writes, 0, 500, 1193);
    WavRun run;
    run.purpose = WavRun::Purpose::Render;
    run.total_samples = 48000;
    const Played played = Play(writes, run, full);
    std::fclose(full);
    EXPECT_NE(played.problem.find(std::strerror(ENOSPC)), std::string::npos) << played.problem;
}

}  // namespace
}  // namespace humtone::ports
