#pragma once
// A sound output that calls back for PCM: the emulated speaker's way to the sound card. One backend
// per file (PipeWire's stream, ALSA's default PCM); each keeps its library's types inside, and all of
// them live in the sound output module (sound_output_module.h), which the program loads when the
// emulated speaker first needs it. These types are what crosses between the two.

#include <cstdint>
#include <memory>
#include <string>

namespace humtone::ports {

// Fills `frames` interleaved frames of `channels` floats. dac_ns: when the first frame leaves the
// DAC; now_ns: when the call began; both on the monotonic clock. Runs on the output's own thread,
// which has every signal blocked. Returns false when there is nothing more to play: the output then
// plays what it has, stops calling, and rests until it is woken or destroyed (a resting stream costs
// no wake-ups, and lets the server suspend the card). A call or two may still come while it goes to
// rest; those must fill silence and return false again.
using RenderFunction = bool (*)(void* user, float* out, int frames, int channels, std::int64_t dac_ns,
                                std::int64_t now_ns);
// Called once, on the output's own thread, when the stream has stopped for good (the sound server
// went away, the device failed): failed() is true by then. It must not wait for the output's owner,
// which may be destroying the output at that moment.
using LostFunction = void (*)(void* user);

class AudioOutput {
  public:
    // Stops the stream: once the destructor returns, the render function is never called again.
    virtual ~AudioOutput() = default;
    virtual int channels() const = 0;
    // The stream stopped for good (the server went away, the device failed).
    virtual bool failed() const = 0;
    // Once failed() is true: why, in a few words ("Input/output error"); empty when nobody said.
    virtual std::string failure() const { return {}; }
    // The render function said there was nothing more to play, and the stream has stopped calling.
    virtual bool resting() const = 0;
    // Starts a resting stream again where it stands: connected to the server, its format agreed, so
    // that the next cycle calls back without a new negotiation. False when this output cannot (it has
    // failed, or its backend has no such way): its owner then opens a new one. Once it has returned
    // true, resting() is false.
    virtual bool wake() { return false; }
};

struct OpenedOutput {
    std::unique_ptr<AudioOutput> output;  // null when it could not be opened
    std::string problem;                  // then: why, as a clause
    // The server took the connection and never answered (it is stopped, or hangs): an output that
    // goes through the same server (ALSA's default device, on such a system) would wait for ever.
    bool unanswered = false;
};

inline constexpr int kOutputRateHz = 48000;
inline constexpr int kOutputChannels = 2;
// Frames per callback (10.7 ms; PipeWire rounds a node's latency down to a power of two). Each
// callback is a wake-up of the audio thread and of the server's, and those wake-ups, not the
// rendering, are nearly all the CPU a sounding tone takes: 256 frames cost about twice as much as
// 512, and 128 twice as much again. A write still reaches the sink well within 20 ms.
inline constexpr int kOutputPeriodFrames = 512;

// Where the emulated speaker would play: the server and its sink, for --speaker=list.
struct OutputTarget {
    std::string server;  // empty when there is none
    std::string sink;
};

}  // namespace humtone::ports
