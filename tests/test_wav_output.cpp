// The WAV device's measuring runs against a full render of the same port writes: the length the
// header states before the first sample must be the length the sound really has.

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/sound_files/sound_file.h"
#include "platform/sound_files/wav_output_device.h"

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

// One run of the writes through a device for `run`; for a render, a WAV stream of
// run.total_samples samples to `out`.
Played Play(const std::vector<Write>& writes, const WavRun& run, std::FILE* out = nullptr) {
    std::int64_t now_ns = 0;
    std::unique_ptr<SampleSink> sink;
    Played played;
    if (out != nullptr) {
        sink = OpenWavStream(out, run.format, run.rate_hz, run.total_samples, &played.problem);
        if (!sink) return played;
    }
    WavOutputDevice device(run, sink.get(), [&now_ns] { return now_ns; });
    for (const Write& w : writes) {
        now_ns = w.at_ns;
        device.out(w.port, w.value);
    }
    played.problem = device.finish();
    played.end_tick = device.endTick();
    played.total_samples =
        run.purpose == WavRun::Purpose::Render ? device.samplesWritten() : device.totalSamples();
    return played;
}

std::vector<unsigned char> ReadAll(std::FILE* file) {
    std::vector<unsigned char> bytes(static_cast<std::size_t>(std::ftell(file)));
    std::rewind(file);
    if (std::fread(bytes.data(), 1, bytes.size(), file) != bytes.size()) bytes.clear();
    return bytes;
}

std::uint32_t Le32(const std::vector<unsigned char>& b, std::size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
std::uint32_t Le16(const std::vector<unsigned char>& b, std::size_t at) {
    return b[at] | b[at + 1] << 8;
}

struct Chunk {
    std::size_t at = 0;  // of its body
    std::uint32_t size = 0;
};

// The chunks of a RIFF WAVE file by name, walked as a reader walks them (each padded to even length);
// empty when the file is not one or a chunk runs past its end.
std::map<std::string, Chunk> Chunks(const std::vector<unsigned char>& b) {
    std::map<std::string, Chunk> chunks;
    if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0 || std::memcmp(&b[8], "WAVE", 4) != 0)
        return {};
    std::size_t at = 12;
    while (at + 8 <= b.size()) {
        const Chunk c{at + 8, Le32(b, at + 4)};
        if (c.at + c.size > b.size()) return {};
        chunks[std::string(reinterpret_cast<const char*>(&b[at]), 4)] = c;
        at = c.at + c.size + (c.size & 1);
    }
    return chunks;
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
        {"a beep chain in 24 bits", chain, 48000, WavSampleFormat::Int24},
        {"a rest before a low tone in 24 bits", low_and_late, 44100, WavSampleFormat::Int24},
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
        const std::vector<unsigned char> bytes = ReadAll(file);
        std::fclose(file);
        const auto width = static_cast<std::size_t>(WavBytesPerSample(c.format));
        const std::size_t data_bytes = static_cast<std::size_t>(measured.total_samples) * width;
        // The header a reader sees: the true sizes, sent before the first sample.
        EXPECT_EQ(Le32(bytes, 4) + 8, bytes.size()) << c.name;
        const auto chunks = Chunks(bytes);
        ASSERT_TRUE(chunks.contains("fmt ") && chunks.contains("data")) << c.name;
        const Chunk fmt = chunks.at("fmt "), data = chunks.at("data");
        EXPECT_EQ(data.size, data_bytes) << c.name;
        EXPECT_EQ(data.at, static_cast<std::size_t>(WavHeaderBytes(c.format))) << c.name;
        EXPECT_EQ(bytes.size(), data.at + data_bytes + (data_bytes & 1)) << c.name;  // the pad byte, if odd
        const bool is_float = c.format == WavSampleFormat::Float32;
        EXPECT_EQ(Le16(bytes, fmt.at), is_float ? 3u : 1u) << c.name;
        EXPECT_EQ(Le16(bytes, fmt.at + 2), 1u) << c.name;  // mono
        EXPECT_EQ(Le32(bytes, fmt.at + 4), static_cast<std::uint32_t>(c.rate_hz)) << c.name;
        EXPECT_EQ(Le32(bytes, fmt.at + 8), c.rate_hz * width) << c.name;
        EXPECT_EQ(Le16(bytes, fmt.at + 12), width) << c.name;
        EXPECT_EQ(Le16(bytes, fmt.at + 14), 8 * width) << c.name;
        if (is_float) {
            // Every format but PCM has a fact chunk with the sample count, and a fmt chunk with the
            // size of its extension (none), which SoX otherwise warns of.
            EXPECT_EQ(fmt.size, 18u) << c.name;
            EXPECT_EQ(Le16(bytes, fmt.at + 16), 0u) << c.name;
            ASSERT_TRUE(chunks.contains("fact")) << c.name;
            EXPECT_EQ(Le32(bytes, chunks.at("fact").at), measured.total_samples) << c.name;
            EXPECT_FALSE(chunks.contains("PEAK")) << c.name;
        } else {
            EXPECT_EQ(fmt.size, 16u) << c.name;
        }
        const std::size_t last = data.at + data_bytes - width;
        // The tail rang out: the last sample is silent (in 16 bits, 0).
        if (is_float) {
            float tail = 0;
            std::memcpy(&tail, &bytes[last], 4);
            EXPECT_LT(std::abs(tail), kTailSilence) << c.name;
        } else {
            // Rounded to the nearest step of the integer: 0 in 16 bits, a few steps in 24.
            std::uint32_t top = 0;  // the sample in the top bits, for its sign
            for (std::size_t i = 0; i < width; ++i)
                top |= std::uint32_t{bytes[last + i]} << (8 * (4 - width + i));
            const double steps = width == 3 ? 8388607.0 : 32767.0;
            const double tail =
                static_cast<std::int32_t>(top) / std::ldexp(1.0, 8 * static_cast<int>(4 - width));
            EXPECT_LE(std::abs(tail / steps), kTailSilence + 0.5 / steps) << c.name;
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

// A WAV stream holds the same sound as the file libsndfile writes when it may seek back to its
// header: the same header fields and samples, an odd 24-bit sound padded to even length, and none
// at all still a whole file.
TEST(WavOutput, AStreamHoldsWhatASeekableFileHolds) {
    struct Case {
        WavSampleFormat format;
        std::size_t samples;
    };
    const Case cases[] = {{WavSampleFormat::Int16, 1001},
                          {WavSampleFormat::Int24, 1001},
                          {WavSampleFormat::Int24, 4096 * 3 + 1},
                          {WavSampleFormat::Float32, 5000},
                          {WavSampleFormat::Int16, 0},
                          {WavSampleFormat::Float32, 0}};
    for (const Case& c : cases) {
        const std::string label =
            std::to_string(static_cast<int>(c.format)) + "/" + std::to_string(c.samples);
        std::vector<float> ramp(c.samples);
        for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i % 200) / 100.0f - 1.0f;
        std::vector<unsigned char> bytes[2];
        for (int seekable = 0; seekable < 2; ++seekable) {
            std::FILE* file = std::tmpfile();
            ASSERT_NE(file, nullptr);
            std::string problem;
            auto sink = seekable != 0 ? OpenSoundFile(file, SoundContainer::Wav, c.format, 44100, &problem)
                                      : OpenWavStream(file, c.format, 44100,
                                                      static_cast<std::int64_t>(c.samples), &problem);
            ASSERT_TRUE(sink) << label << ": " << problem;
            // In blocks of uneven length, as the renderer hands them on.
            for (std::size_t at = 0; at < ramp.size(); at += 777) {
                EXPECT_TRUE(sink->write(ramp.data() + at, std::min<std::size_t>(777, ramp.size() - at)))
                    << label;
            }
            EXPECT_TRUE(sink->finish()) << label << ": " << sink->problem();
            sink.reset();
            std::fflush(file);
            std::fseek(file, 0, SEEK_END);
            bytes[seekable] = ReadAll(file);
            std::fclose(file);
        }
        const auto stream = Chunks(bytes[0]), seekable = Chunks(bytes[1]);
        ASSERT_TRUE(stream.contains("data") && seekable.contains("data")) << label;
        EXPECT_EQ(bytes[0].size(), bytes[1].size()) << label;
        EXPECT_EQ(Le32(bytes[0], 4), Le32(bytes[1], 4)) << label;
        const std::size_t data_bytes = c.samples * static_cast<std::size_t>(WavBytesPerSample(c.format));
        EXPECT_EQ(stream.at("data").size, data_bytes) << label;
        EXPECT_EQ(bytes[0].size(), stream.at("data").at + data_bytes + (data_bytes & 1)) << label;
        EXPECT_TRUE(std::equal(bytes[0].begin() + static_cast<std::ptrdiff_t>(stream.at("data").at),
                               bytes[0].end(),
                               bytes[1].begin() + static_cast<std::ptrdiff_t>(seekable.at("data").at)))
            << label;
        // The header: the same fields (a float one's fmt chunk completed with its extension size).
        const Chunk fmt = stream.at("fmt "), other_fmt = seekable.at("fmt ");
        EXPECT_TRUE(std::equal(bytes[0].begin() + static_cast<std::ptrdiff_t>(fmt.at),
                               bytes[0].begin() + static_cast<std::ptrdiff_t>(fmt.at + 16),
                               bytes[1].begin() + static_cast<std::ptrdiff_t>(other_fmt.at)))
            << label;
        if (c.format == WavSampleFormat::Float32) {
            EXPECT_EQ(Le32(bytes[0], stream.at("fact").at), c.samples) << label;
        } else {
            EXPECT_EQ(bytes[0], bytes[1]) << label;
        }
    }
}

// The header goes out before the first sample, so a sound that comes out other than announced
// cannot be made right: the stream says so rather than end short of its header's word.
TEST(WavOutput, AStreamShorterThanAnnouncedIsAnError) {
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    std::string problem;
    auto sink = OpenWavStream(file, WavSampleFormat::Float32, 48000, 1000, &problem);
    ASSERT_TRUE(sink) << problem;
    const std::vector<float> samples(999, 0.5f);
    EXPECT_TRUE(sink->write(samples.data(), samples.size()));
    EXPECT_FALSE(sink->finish());
    EXPECT_NE(sink->problem(), "");
    std::fclose(file);
}

}  // namespace
}  // namespace humtone::ports
