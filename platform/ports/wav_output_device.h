#pragma once
// Rendering instead of playing: a device that feeds the port writes to the emulated speaker's chip
// model and band-limited synthesiser at the moments a caller-supplied clock gives, and writes the
// sound to a WAV file. Driven by a virtual clock, a whole command renders sample-exactly and faster
// than real time.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/audio/blep_renderer.h"
#include "platform/audio/pit8254.h"
#include "platform/ports/port_device.h"

namespace humtone::ports {

inline constexpr int kDefaultWavRateHz = 48000;
inline constexpr int kMinWavRateHz = 8000;
inline constexpr int kMaxWavRateHz = 384000;

enum class WavSampleFormat { Float32, Int16 };

// The tail after the last write ends once the output has stayed below this level (-120 dBFS) for a
// band-limited step's length, and after kMaxTailMs at most.
inline constexpr double kTailSilence = 1e-6;
inline constexpr int kMaxTailMs = 2000;

class WavOutputDevice : public PortDevice {
  public:
    // The time of a port write on the caller's clock, in nanoseconds from the start of the file.
    using Clock = std::function<std::int64_t()>;

    struct OpenResult {
        std::unique_ptr<WavOutputDevice> device;  // null when the file cannot be made
        std::string problem;                      // one sentence, when device is null
    };

    // path "-" writes to standard output.
    static OpenResult Open(const std::string& path, int rate_hz, WavSampleFormat format, Clock now_ns);

    ~WavOutputDevice() override;
    WavOutputDevice(const WavOutputDevice&) = delete;
    WavOutputDevice& operator=(const WavOutputDevice&) = delete;

    void out(std::uint16_t port, std::uint8_t value) override;
    std::uint8_t in(std::uint16_t port) override;

    // Renders up to the clock's present moment, then the tail until it has decayed to silence, and
    // completes the file. Empty on success, else why the file is incomplete.
    std::string finish();

    std::int64_t samplesWritten() const { return samples_written_; }

  private:
    WavOutputDevice(std::FILE* file, bool owns_file, int rate_hz, WavSampleFormat format, Clock now_ns);
    audio::Tick tickNow() const;
    void runModelTo(audio::Tick tick);
    void emitLevel(audio::Tick tick);
    void renderTo(std::int64_t synth_sample);
    void writeSamples(const float* samples, std::size_t count);
    std::size_t headerBytes() const;
    std::size_t bytesPerSample() const;
    bool writeHeader(std::int64_t samples);

    std::FILE* file_;
    bool owns_file_;
    int rate_hz_;
    WavSampleFormat format_;
    Clock now_ns_;
    audio::Pit8254Speaker model_;
    audio::BlepRenderer synth_;
    std::int64_t samples_written_ = 0;
    bool seekable_ = false;
    std::vector<float> buffer_;         // rendered samples on their way out
    std::vector<unsigned char> bytes_;  // the same in the file's byte order
    std::vector<unsigned char> held_;   // a pipe's sound, until finish() knows its length
    bool failed_ = false;
    bool too_long_ = false;
    bool finished_ = false;
};

}  // namespace humtone::ports
