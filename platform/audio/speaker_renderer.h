#pragma once
// The emulated speaker's audio-thread half: port writes stamped on the UI thread come in through a
// lock-free queue, drive a copy of the 8254 model, and leave as band-limited PCM.
//
// Timing: a write stamped t sounds at the sample that leaves the DAC at t + latency, where latency is
// constant (see SampleClock for the map from time to samples). The latency starts at what the
// stream's own delay needs, and grows only while the speaker is silent, when nobody can hear the
// shift: a write that arrives too late for its place during a tone is played at once and counted.
// render() does not allocate, lock or make system calls.

#include <array>
#include <atomic>
#include <cstdint>

#include "platform/audio/blep_renderer.h"
#include "platform/audio/pit8254.h"
#include "platform/audio/sample_clock.h"
#include "platform/audio/spsc_queue.h"

namespace humtone::audio {

struct PortWrite {
    std::int64_t stamp_ns;  // monotonic clock, when the program wrote the port
    std::uint16_t port;
    std::uint8_t value;
};

inline constexpr std::size_t kPortWriteQueueSize = 4096;
using PortWriteQueue = SpscQueue<PortWrite, kPortWriteQueueSize>;

// Extra latency above the largest need seen, for the scheduler's bad moments; the latency moves in
// whole steps of kLatencyStepNs.
inline constexpr double kLatencyMarginNs = 1e6;
inline constexpr double kLatencyStepNs = 1e6;
// A need this far above the latency in use is a stall of the system (the sound has a gap whatever we
// do), not a reason to delay every sound from then on.
inline constexpr double kStallNs = 10e6;
// The first callbacks, whose needs set the starting latency.
inline constexpr int kSettleCallbacks = 32;
// Later, the latency grows when this many needs above it come within kStrikeWindowCallbacks of each other.
inline constexpr int kStrikes = 3;
inline constexpr int kStrikeWindowCallbacks = 750;

// Input-clock ticks from `origin_ns` to `stamp_ns` (floor), exactly, for any run length.
Tick TickAt(std::int64_t origin_ns, std::int64_t stamp_ns);

class SpeakerRenderer {
  public:
    // origin_ns: the monotonic time of tick 0 of `state`, the hardware state to start from.
    SpeakerRenderer(std::int64_t origin_ns, const Pit8254Speaker& state);

    // The UI thread pushes here; render() consumes.
    PortWriteQueue& queue() { return queue_; }

    // Fills one buffer of `frames` interleaved frames. dac_ns: when its first frame leaves the DAC;
    // now_ns: when the callback started; both monotonic nanoseconds.
    void render(float* out, int frames, int channels, std::int64_t dac_ns, std::int64_t now_ns);

    // Readable from any thread.
    double latencyNs() const { return latency_ns_.load(std::memory_order_relaxed); }
    std::int64_t lateWrites() const { return late_writes_.load(std::memory_order_relaxed); }
    std::int64_t samplesRendered() const { return samples_.load(std::memory_order_relaxed); }
    std::int64_t stalls() const { return stalls_.load(std::memory_order_relaxed); }
    std::int64_t resyncs() const { return resyncs_.load(std::memory_order_relaxed); }

    // Audio thread, or once it has stopped.
    const SampleClock& clock() const { return clock_; }
    const Pit8254Speaker& model() const { return model_; }

  private:
    bool idle() const { return synth_.level() == 0.0 && !model_.speaker(); }
    static double latencyFor(double need_ns);
    void raiseLatency(double need_ns);
    bool aboveNyquist() const;
    double effectiveLevel() const;
    void runModelTo(Tick limit);
    void emitLevel(Tick tick);
    void renderTo(std::int64_t sample);

    std::int64_t origin_ns_;
    Pit8254Speaker model_;
    BlepRenderer synth_;
    SampleClock clock_;
    PortWriteQueue queue_;

    double latency_target_ns_ = 0.0;  // what the stream needs: only grows
    double latency_active_ns_ = 0.0;  // what writes are placed with: follows the target while silent
    double previous_callback_ns_ = 0.0;
    bool started_ = false;
    std::array<double, kSettleCallbacks> settle_needs_{};
    int settle_count_ = 0;
    std::array<double, kStrikes> strike_needs_{};
    int strikes_ = 0;
    int callbacks_since_strike_ = 0;

    // The buffer being filled.
    float* out_ = nullptr;
    int channels_ = 1;
    std::int64_t block_first_ = 0;
    std::int64_t block_end_ = 0;
    double last_step_at_ = 0.0;  // sample position of the latest step given to the synthesiser

    std::atomic<double> latency_ns_{0.0};
    std::atomic<std::int64_t> late_writes_{0};
    std::atomic<std::int64_t> samples_{0};
    std::atomic<std::int64_t> stalls_{0};
    std::atomic<std::int64_t> resyncs_{0};
};

}  // namespace humtone::audio
