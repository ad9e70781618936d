#pragma once
// Rendering instead of playing: a device that feeds the port writes to the emulated speaker's chip
// model and band-limited synthesiser at the moments a caller-supplied clock gives, and hands the
// sound to a file writer. Driven by a virtual clock, a whole command renders sample-exactly and faster
// than real time.
//
// A WAV header states the sound's length before its samples, and a pipe cannot go back to it. So
// the length is measured first, by running the same command twice more on the same kind of clock,
// which costs next to nothing: once following only the chip, for the moment the command ends; then
// rendering (but not writing) only the last stretch before that moment, for how long the tail rings.
// The render itself then writes the true header first and streams its samples, in constant memory.

#include <cstdint>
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

enum class WavSampleFormat { Float32, Int16, Int24 };

// The tail after the last write ends once the output has stayed below this level (-120 dBFS) for a
// band-limited step's length, and after kMaxTailMs at most.
inline constexpr double kTailSilence = 1e-6;
inline constexpr int kMaxTailMs = 2000;

// Where the samples go: a library's writer for the file's container (see sound_file.h).
class SampleSink {
  public:
    virtual ~SampleSink() = default;
    // False once a write has failed; problem() then says why in one sentence.
    virtual bool write(const float* samples, std::size_t count) = 0;
    // Completes the file (its header, its last block); false on failure.
    virtual bool finish() = 0;
    virtual std::string problem() const = 0;
};

// What one run of a command on the device is for.
struct WavRun {
    enum class Purpose {
        FindEnd,      // follows the chip only; gives the tick at which the command ends
        MeasureTail,  // renders, without writing, the last stretch before end_tick; gives the length
        Render,       // writes the file: a header for total_samples, then exactly that many samples
    };
    Purpose purpose = Purpose::Render;
    int rate_hz = kDefaultWavRateHz;
    WavSampleFormat format = WavSampleFormat::Float32;
    audio::Tick end_tick = 0;        // MeasureTail: what FindEnd gave
    std::int64_t total_samples = 0;  // Render: what MeasureTail gave
    // FindEnd: called once, at the first port access after the sound has grown past max_samples, so
    // that a command far too long for any file need not be followed to its end.
    std::int64_t max_samples = 0;
    std::function<void()> past_max;
};

class WavOutputDevice : public PortDevice {
  public:
    // The time of a port write on the caller's clock, in nanoseconds from the start of the file.
    using Clock = std::function<std::int64_t()>;

    // Purpose::Render passes every sample to `sink` (the caller's, which must outlive the device;
    // null for the measuring runs, which write nothing).
    WavOutputDevice(const WavRun& run, SampleSink* sink, Clock now_ns);
    ~WavOutputDevice() override;
    WavOutputDevice(const WavOutputDevice&) = delete;
    WavOutputDevice& operator=(const WavOutputDevice&) = delete;

    void out(std::uint16_t port, std::uint8_t value) override;
    std::uint8_t in(std::uint16_t port) override;

    // Renders up to the clock's present moment, then the tail until it has decayed to silence, and
    // completes the file. Empty on success, else why the file is incomplete (the first write error).
    // Without it the file is left short of what its header says.
    std::string finish();

    // After finish(): the tick at which the command ended, and the length of the sound with its
    // tail (MeasureTail, Render).
    audio::Tick endTick() const { return model_.now(); }
    std::int64_t totalSamples() const { return synth_.position(); }
    std::int64_t samplesWritten() const { return samples_written_; }

  private:
    audio::Tick tickNow() const;
    void runModelTo(audio::Tick tick);
    void emitLevel(audio::Tick tick);
    void renderTo(std::int64_t synth_sample);
    void writeBlock();
    void writeSamples(const float* samples, std::size_t count);
    void checkLength(audio::Tick tick);
    bool rendering() const { return !failed_ && run_.purpose != WavRun::Purpose::FindEnd; }

    WavRun run_;
    SampleSink* sink_ = nullptr;
    Clock now_ns_;
    audio::Pit8254Speaker model_;
    audio::BlepRenderer synth_;
    // The synthesiser starts at this tick (MeasureTail: shortly before the end; else at once).
    audio::Tick synth_from_tick_ = 0;
    bool synth_started_ = true;
    std::int64_t probe_start_sample_ = 0;
    std::int64_t samples_written_ = 0;
    std::vector<float> buffer_;  // rendered samples on their way out
    std::size_t pending_ = 0;    // how many of them are not written yet
    bool failed_ = false;
    std::string problem_;  // the first write error
    bool finished_ = false;
};

}  // namespace humtone::ports
