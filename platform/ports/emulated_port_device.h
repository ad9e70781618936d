#pragma once
// The emulated PC speaker: an 8254 counter 2 and port 0x61 in software, heard through the sound card.
// The output is PipeWire's own stream where a PipeWire server runs, ALSA's default device elsewhere
// (see audio_output.h).
//
// The UI thread's out() stamps each write with the monotonic clock, updates its own copy of the model
// (which answers in(), OUT2 in bit 5 of port 0x61) and queues the write for the audio thread, whose
// copy of the model renders it at the stamp's time plus a constant latency. If the stream dies (the
// sound server went away), writes are kept in the model only, and the next write that opens the
// speaker gate tries to open the output again.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/audio/pit8254.h"
#include "platform/audio/speaker_renderer.h"
#include "platform/ports/memory_port_device.h"
#include "platform/ports/port_device.h"

namespace humtone::ports {

class AudioOutput;

class EmulatedPortDevice : public PortDevice {
  public:
    struct Opened {
        std::unique_ptr<EmulatedPortDevice> device;  // null when the output could not be opened
        std::string problem;  // then: why, as a clause ("no audio output device was found")
    };
    // Opens the output and returns once its callbacks run. Nothing the sound libraries say reaches
    // the terminal.
    static Opened Open();
    // The sound server and sink that Open() would play to, in words, or why there is none.
    static std::string Describe();

    // Lets the last sound play out, fades what still sounds, and closes the output.
    ~EmulatedPortDevice() override;
    EmulatedPortDevice(const EmulatedPortDevice&) = delete;
    EmulatedPortDevice& operator=(const EmulatedPortDevice&) = delete;

    void out(std::uint16_t port, std::uint8_t value) override;
    std::uint8_t in(std::uint16_t port) override;
    // Fades the output out within a few milliseconds and returns once that silence has reached the
    // DAC (or after kSilenceWaitLimitNs). The next write that opens the speaker gate or programs the
    // counter lifts the mute.
    void silenceFromSignal() noexcept override;

    // Figures for benchmarks: the write-to-DAC latency in use, writes that came too late for their
    // place, and whether the output runs.
    double latencyNs() const;
    std::int64_t lateWrites() const;
    // Stalls of the stream (a callback far later than usual) and jumps of its DAC clock (xruns).
    std::int64_t stalls() const;
    std::int64_t clockJumps() const;
    bool running() const;
    // "PipeWire" or "ALSA".
    const std::string& backend() const { return backend_; }

    static constexpr std::int64_t kSilenceWaitLimitNs = 100'000'000;

  private:
    EmulatedPortDevice();
    std::string startStream(const audio::Pit8254Speaker& state);
    void stopStream();
    void reopen(const audio::Pit8254Speaker& state);
    // Waits until the output's silence has left the DAC, or until limit_ns; async-signal-safe.
    bool waitForSilence(std::int64_t limit_ns) const noexcept;
    static void Render(void* user, float* out, int frames, int channels, std::int64_t dac_ns,
                       std::int64_t now_ns);

    const std::int64_t origin_ns_;
    audio::Pit8254Speaker model_;  // the UI thread's copy
    MemoryPortDevice other_ports_;
    std::unique_ptr<audio::SpeakerRenderer> renderer_;  // the audio thread's; replaced only while stopped
    std::unique_ptr<AudioOutput> output_;
    std::string backend_;
    std::int64_t last_write_ns_ = 0;
    std::uint32_t unmuted_for_ = 0;                // UI thread: the mute request the last mark answered
    std::atomic<std::uint32_t> mute_requests_{0};  // raised by the signal handler
    std::atomic<std::int64_t> callbacks_{0};
    std::atomic<std::int64_t> last_callback_ns_{0};
    // When the output's current run of silence reaches the DAC; INT64_MAX while it sounds.
    std::atomic<std::int64_t> silent_at_dac_ns_{INT64_MAX};
    bool was_silent_ = false;  // audio thread
};

}  // namespace humtone::ports
