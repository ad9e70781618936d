#include "platform/ports/wav_output_device.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "platform/audio/speaker_edges.h"
#include "platform/audio/speaker_renderer.h"

namespace humtone::ports {
namespace {

constexpr std::size_t kBlockSamples = 4096;
constexpr std::uint16_t kWavePcm = 1;
constexpr std::uint16_t kWaveIeeeFloat = 3;
// RIFF sizes are 32-bit.
constexpr std::int64_t kMaxRiffBytes = 0xffffffff;
// RIFF, fmt (18 bytes: a float format has the size of its extension, 0), fact (the sample count, which
// every format but PCM needs), then the data chunk's own header. PCM has no fact chunk and a 16-byte fmt.
constexpr std::size_t kFloatHeaderBytes = 12 + 8 + 18 + 8 + 4 + 8;
constexpr std::size_t kPcmHeaderBytes = 12 + 8 + 16 + 8;

void PutLe(unsigned char* at, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i));
}

}  // namespace

WavOutputDevice::OpenResult WavOutputDevice::Open(const std::string& path, int rate_hz,
                                                  WavSampleFormat format, Clock now_ns) {
    std::FILE* file = path == "-" ? stdout : std::fopen(path.c_str(), "wb");
    if (file == nullptr) return {nullptr, "Cannot write " + path + ": " + std::strerror(errno) + "."};
    std::unique_ptr<WavOutputDevice> device(
        new WavOutputDevice(file, path != "-", rate_hz, format, std::move(now_ns)));
    // A file gets a header now, its sizes filled in at the end. A pipe cannot go back to the header,
    // and a header without sizes makes readers complain: the sound waits in memory until the end.
    device->seekable_ = ::lseek(::fileno(file), 0, SEEK_CUR) >= 0;
    if (device->seekable_ && !device->writeHeader(0)) {
        return {nullptr, "Cannot write " + path + ": " + std::strerror(errno) + "."};
    }
    return {std::move(device), {}};
}

WavOutputDevice::WavOutputDevice(std::FILE* file, bool owns_file, int rate_hz, WavSampleFormat format,
                                 Clock now_ns)
    : file_(file), owns_file_(owns_file), rate_hz_(rate_hz), format_(format), now_ns_(std::move(now_ns)) {}

WavOutputDevice::~WavOutputDevice() {
    if (!finished_) finish();
}

audio::Tick WavOutputDevice::tickNow() const {
    return std::max(audio::TickAt(0, now_ns_()), model_.now());
}

void WavOutputDevice::out(std::uint16_t port, std::uint8_t value) {
    const audio::Tick tick = tickNow();
    runModelTo(tick);
    model_.write(port, value, tick);
    emitLevel(tick);
}

std::uint8_t WavOutputDevice::in(std::uint16_t port) {
    const audio::Tick tick = tickNow();
    runModelTo(tick);
    return model_.read(port, tick);
}

void WavOutputDevice::runModelTo(audio::Tick tick) {
    audio::StepSpeakerTo(model_, tick, rate_hz_, [this](audio::Tick edge) { emitLevel(edge); });
}

// Tick k is output sample k * rate / 1193182 exactly. The synthesiser centres each step
// kBlepDelaySamples after that (it never looks back), so the file starts at rest and the whole sound
// lies that constant 0.67 ms later, as on the live device; lengths and distances stay exact.
void WavOutputDevice::emitLevel(audio::Tick tick) {
    const double height = audio::AudibleLevel(model_, rate_hz_) - synth_.level();
    if (height == 0.0) return;
    const double at = static_cast<double>(tick) * rate_hz_ / static_cast<double>(audio::kPitInputClockHz);
    renderTo(static_cast<std::int64_t>(std::floor(at)));
    synth_.step(at, height);
}

void WavOutputDevice::renderTo(std::int64_t synth_sample) {
    // Called at every edge, mostly for a few samples: the buffers are the device's, made once.
    buffer_.resize(kBlockSamples);
    while (synth_.position() < synth_sample) {
        const auto count =
            static_cast<int>(std::min<std::int64_t>(synth_sample - synth_.position(), buffer_.size()));
        synth_.render(buffer_.data(), count, 1);
        writeSamples(buffer_.data(), static_cast<std::size_t>(count));
    }
}

std::size_t WavOutputDevice::headerBytes() const {
    return format_ == WavSampleFormat::Float32 ? kFloatHeaderBytes : kPcmHeaderBytes;
}

std::size_t WavOutputDevice::bytesPerSample() const {
    return format_ == WavSampleFormat::Float32 ? sizeof(float) : sizeof(std::int16_t);
}

void WavOutputDevice::writeSamples(const float* samples, std::size_t count) {
    if (failed_ || count == 0) return;
    if (static_cast<std::int64_t>(headerBytes() + (samples_written_ + count) * bytesPerSample()) >
        kMaxRiffBytes) {
        too_long_ = failed_ = true;
        return;
    }
    bytes_.resize(count * sizeof(float));
    unsigned char* bytes = bytes_.data();
    for (std::size_t i = 0; i < count; ++i) {
        if (format_ == WavSampleFormat::Float32) {
            std::uint32_t bits = 0;
            std::memcpy(&bits, &samples[i], sizeof bits);
            PutLe(&bytes[i * 4], bits, 4);
        } else {
            const float clamped = std::clamp(samples[i], -1.0f, 1.0f);
            const auto pcm = static_cast<std::int16_t>(std::lrint(clamped * 32767.0f));
            PutLe(&bytes[i * 2], static_cast<std::uint16_t>(pcm), 2);
        }
    }
    const std::size_t length = count * bytesPerSample();
    if (seekable_) {
        failed_ = std::fwrite(bytes, 1, length, file_) != length;
    } else {
        held_.insert(held_.end(), bytes, bytes + length);
    }
    samples_written_ += static_cast<std::int64_t>(count);
}

bool WavOutputDevice::writeHeader(std::int64_t samples) {
    const bool is_float = format_ == WavSampleFormat::Float32;
    const auto bytes_per_sample = static_cast<std::uint32_t>(bytesPerSample());
    const auto data_bytes = static_cast<std::uint32_t>(samples * bytes_per_sample);
    std::array<unsigned char, kFloatHeaderBytes> h{};
    std::size_t at = 0;
    const auto text = [&](const char* four) {
        std::memcpy(&h[at], four, 4);
        at += 4;
    };
    const auto number = [&](std::uint32_t value, int bytes) {
        PutLe(&h[at], value, bytes);
        at += static_cast<std::size_t>(bytes);
    };
    text("RIFF");
    number(static_cast<std::uint32_t>(headerBytes() - 8) + data_bytes, 4);
    text("WAVE");
    text("fmt ");
    number(is_float ? 18 : 16, 4);
    number(is_float ? kWaveIeeeFloat : kWavePcm, 2);
    number(1, 2);  // mono
    number(static_cast<std::uint32_t>(rate_hz_), 4);
    number(static_cast<std::uint32_t>(rate_hz_) * bytes_per_sample, 4);
    number(bytes_per_sample, 2);
    number(bytes_per_sample * 8, 2);
    if (is_float) {
        number(0, 2);  // no extension
        text("fact");
        number(4, 4);
        number(static_cast<std::uint32_t>(samples), 4);
    }
    text("data");
    number(data_bytes, 4);
    return std::fwrite(h.data(), 1, at, file_) == at;
}

std::string WavOutputDevice::finish() {
    if (finished_) return {};
    finished_ = true;
    runModelTo(tickNow());
    renderTo(static_cast<std::int64_t>(std::ceil(static_cast<double>(model_.now()) * rate_hz_ /
                                                 static_cast<double>(audio::kPitInputClockHz))));
    // The tail: what still rings and what the DC blocker lets go, down to silence. A speaker left
    // sounding is cut here too, but that never happens: the program silences it before.
    const std::int64_t tail_limit =
        synth_.position() + static_cast<std::int64_t>(kMaxTailMs) * rate_hz_ / 1000;
    int quiet = 0;
    std::array<float, 1> sample{};
    while (synth_.position() < tail_limit && quiet < audio::kBlepTaps) {
        synth_.render(sample.data(), 1, 1);
        quiet = std::abs(sample[0]) < kTailSilence ? quiet + 1 : 0;
        writeSamples(sample.data(), 1);
    }
    std::string problem;
    if (too_long_) {
        problem = "The sound is longer than a WAV file can hold (4 GiB); it is cut there.";
    } else if (failed_) {
        problem = std::string("The sound could not all be written: ") + std::strerror(errno) + ".";
    }
    if (seekable_) {
        if (std::fseek(file_, 0, SEEK_SET) != 0 || !writeHeader(samples_written_)) {
            if (problem.empty()) problem = "The WAV header could not be completed.";
        }
    } else if (!writeHeader(samples_written_) ||
               std::fwrite(held_.data(), 1, held_.size(), file_) != held_.size()) {
        if (problem.empty())
            problem = std::string("The sound could not be written: ") + std::strerror(errno) + ".";
    }
    if (std::fflush(file_) != 0 && problem.empty())
        problem = std::string("Cannot write: ") + std::strerror(errno) + ".";
    if (owns_file_ && std::fclose(file_) != 0 && problem.empty()) {
        problem = std::string("Cannot write: ") + std::strerror(errno) + ".";
    }
    file_ = nullptr;
    return problem;
}

}  // namespace humtone::ports
