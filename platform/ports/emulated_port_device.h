#pragma once
// The emulated PC speaker: an 8254 counter 2 and port 0x61 in software, heard through the sound card
// (PortAudio, callback mode, ALSA's default device, which reaches PipeWire or PulseAudio).
//
// The UI thread's out() stamps each write with the monotonic clock, updates its own copy of the model
// (which answers in(), OUT2 in bit 5 of port 0x61) and queues the write for the audio thread, whose
// copy of the model renders it at the stamp's time plus a constant latency. If the stream dies (the
// sound server went away), writes are kept in the model only, and the next write that opens the
// speaker gate tries to open the output again.

#include <portaudio.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/audio/pit8254.h"
#include "platform/audio/speaker_renderer.h"
#include "platform/ports/memory_port_device.h"
#include "platform/ports/port_device.h"

namespace humtone::ports {

inline constexpr int kEmulatedFramesPerBuffer = 128;  // 64 glitched in tests; 256 doubles the latency
inline constexpr int kEmulatedChannels = 2;

class EmulatedPortDevice : public PortDevice {
  public:
    struct Opened {
        std::unique_ptr<EmulatedPortDevice> device;  // null when the output could not be opened
        std::string problem;  // then: why, as a clause ("no audio output device was found")
    };
    // Opens the default output and returns once its callbacks run. Keeps the sound libraries' start-up
    // messages off standard error.
    static Opened Open();

    ~EmulatedPortDevice() override;
    EmulatedPortDevice(const EmulatedPortDevice&) = delete;
    EmulatedPortDevice& operator=(const EmulatedPortDevice&) = delete;

    void out(std::uint16_t port, std::uint8_t value) override;
    std::uint8_t in(std::uint16_t port) override;
    void silenceFromSignal() noexcept override;

    // Figures for benchmarks: the write-to-DAC latency in use, writes that came too late for their
    // place, and whether the output runs.
    double latencyNs() const;
    std::int64_t lateWrites() const;
    // Stalls of the stream (a callback far later than usual) and jumps of its DAC clock (xruns).
    std::int64_t stalls() const;
    std::int64_t clockJumps() const;
    bool running() const;

  private:
    EmulatedPortDevice();
    std::string startStream(const audio::Pit8254Speaker& state);
    void stopStream();
    void reopen(const audio::Pit8254Speaker& state);
    static int Callback(const void* input, void* output, unsigned long frames,
                        const PaStreamCallbackTimeInfo* time_info, PaStreamCallbackFlags flags, void* user);

    const std::int64_t origin_ns_;
    audio::Pit8254Speaker model_;  // the UI thread's copy
    MemoryPortDevice other_ports_;
    std::unique_ptr<audio::SpeakerRenderer> renderer_;  // the audio thread's; replaced only while stopped
    PaStream* stream_ = nullptr;
    bool portaudio_ready_ = false;
    bool stream_clock_is_monotonic_ = true;
    bool writes_lost_ = false;
    std::int64_t last_write_ns_ = 0;
    std::atomic<bool> muted_{false};
    std::atomic<std::int64_t> callbacks_{0};
    std::atomic<std::int64_t> last_callback_ns_{0};
    double output_latency_ns_ = 0;
    int channels_ = kEmulatedChannels;
};

}  // namespace humtone::ports
