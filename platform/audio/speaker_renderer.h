#pragma once
// The emulated speaker's audio-thread half: port writes stamped on the UI thread come in through a
// lock-free queue, drive a copy of the 8254 model, and leave as band-limited PCM.
//
// Timing: a write stamped t sounds at the sample that leaves the DAC at t + latency, where latency is
// constant (see SampleClock for the map from time to samples). That map places each write once; from
// there the chip runs on the card's sample clock, kSamplesPerTick output samples per input-clock tick,
// so a steady tone is exactly periodic in samples and the map's small corrections never move an edge
// already on its way. A card a few ppm off shifts the pitch by those ppm, as it does any sound. The latency
// starts at what the stream's own delay needs, and grows only while the speaker is silent, when nobody can
// hear the shift: a write that arrives too late for its place during a tone is played at once and counted.
// render() does not allocate, lock or make system calls.

#include <array>
#include <atomic>
#include <cstdint>

#include "platform/audio/blep_renderer.h"
#include "platform/audio/latest_value.h"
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

// The whole hardware state, for an audio side that lost writes (its queue was full): it replaces its
// model with this one once it has taken the `writes_before` writes queued before it.
struct ModelSnapshot {
    std::uint64_t writes_before;
    std::int64_t stamp_ns;
    Pit8254Speaker state;
};

// Not a port: a mark in the write queue that lifts a mute from the write after it on (the value is
// the low byte of the mute request it answers).
inline constexpr std::uint16_t kUnmuteMark = 0xffff;
// A mute fades the output out along a raised cosine this long (5 ms).
inline constexpr int kMuteFadeSamples = 240;

inline constexpr double kSamplesPerTick = static_cast<double>(kOutputRateHz) / kPitInputClockHz;

// Extra latency above the largest need seen, for the scheduler's bad moments; the latency moves in
// whole steps of kLatencyStepNs.
inline constexpr double kLatencyMarginNs = 1e6;
inline constexpr double kLatencyStepNs = 1e6;
// A need this far above the latency in use is a stall of the system (the sound has a gap whatever we
// do), not a reason to delay every sound from then on.
inline constexpr double kStallNs = 10e6;
// A new stream's first samples may stay silent, for a sink that has just started up and may not
// play them; the device says whether its streams need it (see EmulatedPortDevice).
inline constexpr double kStartupSamples = 0.03 * kOutputRateHz;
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
    // mute_requests: the mute counter's value now; only a later request mutes this renderer.
    // startup_samples: a sound written before the stream's sample startup_samples starts there, whole
    // and in its own rhythm (0: at the stream's first sample). latency_floor_ns: the least latency to
    // place writes with, for a stream that goes on where another renderer left it (a wake from rest),
    // so that a sound keeps the same distance to its write as before.
    SpeakerRenderer(std::int64_t origin_ns, const Pit8254Speaker& state, std::uint32_t mute_requests = 0,
                    double startup_samples = kStartupSamples, double latency_floor_ns = 0.0);

    // The UI thread pushes here; render() consumes.
    PortWriteQueue& queue() { return queue_; }

    // UI thread: queues a write; `after` is the UI's model once it has taken the write. When the queue
    // is full, the audio side is sent the model itself instead, so it never stays on a state the
    // hardware has left (a lost gate-off would keep a tone sounding).
    void submit(const PortWrite& write, const Pit8254Speaker& after);

    // Fills one buffer of `frames` interleaved frames. dac_ns: when its first frame leaves the DAC;
    // now_ns: when the callback started; both monotonic nanoseconds. mute_requests: a counter that a
    // signal handler raises to mute the output at once (a fade of kMuteFadeSamples); a kUnmuteMark in
    // the queue lifts it.
    void render(float* out, int frames, int channels, std::int64_t dac_ns, std::int64_t now_ns,
                std::uint32_t mute_requests = 0);
    // Audio thread, before the first render(): the sink plays the stream's first buffer whole and in
    // its place, so a sound written before it starts at once instead of after startup_samples.
    void dropStartup() { startup_samples_ = 0.0; }

    // Readable from any thread.
    double latencyNs() const { return latency_ns_.load(std::memory_order_relaxed); }
    std::int64_t lateWrites() const { return late_writes_.load(std::memory_order_relaxed); }
    std::int64_t samplesRendered() const { return samples_.load(std::memory_order_relaxed); }
    std::int64_t stalls() const { return stalls_.load(std::memory_order_relaxed); }
    std::int64_t resyncs() const { return resyncs_.load(std::memory_order_relaxed); }
    std::int64_t snapshotsTaken() const { return snapshots_taken_.load(std::memory_order_relaxed); }
    // The samples rendered so far in which the speaker sounds (gate and data bit both open), counted
    // from where each write that opens or closes it was placed: how much of the program's sound this
    // stream has handed to the sink.
    std::int64_t soundingSamples() const { return sounding_samples_.load(std::memory_order_relaxed); }
    // Of those, the ones in the buffers that the sink had taken when its stream stopped at dac_ns:
    // those that had begun to leave the DAC by then, as their times place them, less the last one
    // rendered, which a sink takes only in the cycle after the one that asked for it (measured at a
    // null sink whose server was stopped: the last cycle's buffer never reached it). Audio thread, or
    // once it has stopped.
    std::int64_t soundingSamplesAt(std::int64_t dac_ns) const;
    // The output is 0 from the end of the last buffer on: muted and faded, or at rest and faded.
    // Then: the low byte of the mute request that silenced it, or -1 for a speaker at rest.
    bool silent() const { return silent_.load(std::memory_order_acquire); }
    int silencedBy() const { return silenced_by_.load(std::memory_order_acquire); }
    std::int64_t silentFrom() const { return silent_from_.load(std::memory_order_acquire); }

    // Audio thread, after render(): nothing will be heard before the next write. The output is
    // silent, the speaker holds (or a mute has faded it out), and no write waits in the queue.
    bool quiet() const;

    // Audio thread, or once it has stopped.
    const SampleClock& clock() const { return clock_; }
    const Pit8254Speaker& model() const { return model_; }

  private:
    // Nothing sounds, and nothing will until the next write.
    bool idle() const { return synth_.level() == 0.0 && !model_.speaker() && holds(); }
    // Nothing the speaker does will change until the next write.
    bool holds() const;
    static double latencyFor(double need_ns);
    void raiseLatency(double need_ns);
    void runModelTo(Tick limit);
    void emitLevel(Tick tick);
    void renderTo(std::int64_t sample);
    double mappedAt(Tick tick) const;
    void anchor(Tick tick, double at);
    double positionOf(Tick tick) const {
        return anchor_sample_ + static_cast<double>(tick - anchor_tick_) * kSamplesPerTick;
    }
    // Applies the snapshot whose writes have all been taken, if it is due before block_end; false
    // when one waits for a later buffer.
    bool takeSnapshot(double block_end);
    void unmute();
    // The steps of render(), in order. A new stop request starts the mute's fade.
    void takeMuteRequest(std::uint32_t mute_requests);
    // From this callback's timing: the latency the stream needs (ns since origin_ns_).
    void settleLatency(double dac, double now, int frames);
    // A late callback within the latency's margin: a few close together raise the latency.
    void noteStrike(double need);
    // Takes the snapshots and writes due before block_end, each at its place in the buffer.
    void drainQueue(double block_end);
    // The write's sample position, moving the latency where a start-up or a late write asks for it.
    double placeWrite(const PortWrite& write);
    // Runs the model to the write's tick and applies it (or the unmute mark it is).
    void applyWrite(const PortWrite& write);
    // Runs the model to the buffer's end and renders the rest of it.
    void stepModel(double block_end);
    static void copyChannels(float* out, int frames, int channels);
    // The figures other threads read, and the record of this buffer's sound.
    void publishFigures(std::int64_t dac_ns, double sounding_at_block_start);
    // After the model changed at sample position `at`: starts or ends a run of sounding samples.
    void noteSounding(double at);
    // Samples of sound from the stream's start up to `sample`, as far as the writes taken tell.
    double soundingThrough(std::int64_t sample) const;

    std::int64_t origin_ns_;
    double startup_samples_;
    double latency_floor_ns_;
    Pit8254Speaker model_;
    BlepRenderer synth_;
    SampleClock clock_;
    PortWriteQueue queue_;
    LatestValue<ModelSnapshot> snapshots_;

    // UI thread.
    std::uint64_t pushed_ = 0;
    bool overflowed_ = false;  // writes go as snapshots until the queue has room again

    // Audio thread.
    std::uint64_t taken_ = 0;
    ModelSnapshot snapshot_{};  // the newest snapshot taken, while it waits for its place
    bool snapshot_waits_ = false;
    Tick anchor_tick_ = 0;
    double anchor_sample_ = 0.0;
    bool anchored_ = false;
    std::uint8_t mute_seen_ = 0;
    bool muted_ = false;
    int mute_fade_at_ = 0;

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
    double last_step_at_ = 0.0;     // sample position of the latest step given to the synthesiser
    double sounding_from_ = -1.0;   // where the speaker's current run of sound began, or -1
    double sounding_before_ = 0.0;  // samples of sound in the runs that have ended
    // The last buffers rendered: when each began to leave the DAC, and the samples of sound up to
    // its start and its end.
    struct RenderedBuffer {
        std::int64_t dac_ns = 0;
        double sounding_at_start = 0.0;
        double sounding_at_end = 0.0;
    };
    static constexpr std::size_t kBuffersKept = 8;
    std::array<RenderedBuffer, kBuffersKept> rendered_{};
    std::size_t buffers_rendered_ = 0;

    std::atomic<double> latency_ns_{0.0};
    std::atomic<std::int64_t> late_writes_{0};
    std::atomic<std::int64_t> samples_{0};
    std::atomic<std::int64_t> stalls_{0};
    std::atomic<std::int64_t> resyncs_{0};
    std::atomic<std::int64_t> snapshots_taken_{0};
    std::atomic<std::int64_t> sounding_samples_{0};
    std::atomic<bool> silent_{true};
    std::atomic<int> silenced_by_{-1};
    std::atomic<std::int64_t> silent_from_{0};
};

}  // namespace humtone::audio
