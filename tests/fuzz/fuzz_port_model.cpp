// The emulated speaker under any sequence of port writes: the 8254 counter 2 model and the
// renderer that plays it, driven the way the emulated device drives them. The UI side stamps each
// write to 0x42, 0x43 or 0x61 with its time, keeps its own model (which also answers reads) and
// queues the write; a simulated sound card calls the renderer back buffer by buffer, with its own
// crystal's rate, jitter, stalls and dropped frames. A full queue restarts the renderer from the UI's
// model, as the device does.
//
// Checked: every sample is finite and within full scale after the DC blocker, and the speaker level
// it stands for (DC blocker undone) stays within what a band-limited 0/1 speaker can reach; the
// queue always drains once its writes are due; the audio side's model ends where the UI's is (port
// 0x61, mode); a speaker that ends at rest falls silent; a running audible square wave is heard.

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <numbers>
#include <vector>

#include "platform/audio/blep_renderer.h"
#include "platform/audio/pit8254.h"
#include "platform/audio/speaker_renderer.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

using namespace humtone::audio;

constexpr std::int64_t kMs = 1'000'000;
constexpr std::int64_t kMaxSimulatedNs = 500 * kMs;  // per input, before the drain
constexpr int kMaxOps = 4000;
// Once the last write has been taken, the renderer plays this long more: a one-shot's longest count
// (55 ms) is over and the DC blocker (5 Hz) has let any step decay below a thousandth.
constexpr std::int64_t kDrainNs = 300 * kMs;
constexpr float kFullScale = 1.0f;
constexpr std::uint16_t kSpeakerPorts[] = {0x43, 0x42, 0x61};

// HUMTONE_FUZZ_VERBOSE=1 prints what an input does, to read a finding.
const bool kVerbose = std::getenv("HUMTONE_FUZZ_VERBOSE") != nullptr;
#define VERBOSE(...)                                     \
    do {                                                 \
        if (kVerbose) std::fprintf(stderr, __VA_ARGS__); \
    } while (false)

// The harness's own per-sample loops teach the fuzzer nothing; left uninstrumented they cost little.
#define HARNESS_LOOP __attribute__((no_sanitize("coverage")))

// How far a speaker that is only ever at 0 or 1 can swing once band-limited: the band-limited step's
// kernel has positive and negative lobes, and a pattern of edges can line them all up. The lobes are
// summed from the renderer's own step table (512 phases per sample), with a margin.
struct LevelBounds {
    double low;
    double high;
};

LevelBounds BandLimitedLevelBounds() {
    const float* table = BlepTable();
    double previous = 0.0, positive = 0.0, negative = 0.0;
    for (int tap = 0; tap < kBlepTaps; ++tap) {
        for (int phase = 0; phase < kBlepPhases; ++phase) {
            const double value = 1.0 + table[phase * kBlepTaps + tap];
            const double change = value - previous;
            (change > 0 ? positive : negative) += change;
            previous = value;
        }
    }
    constexpr double kMargin = 0.05;
    return {negative - kMargin, positive + kMargin};
}

// floor((stamp - origin) * 1193182 / 1e9), computed wide.
Tick ExpectedTick(std::int64_t origin_ns, std::int64_t stamp_ns) {
    const __int128 ns = std::max<std::int64_t>(0, stamp_ns - origin_ns);
    return static_cast<Tick>(ns * kPitInputClockHz / 1'000'000'000);
}

class Harness {
  public:
    explicit Harness(FuzzedDataProvider& in) : in_(in) {
        channels_ = in_.ConsumeIntegralInRange(1, 2);
        frames_ = in_.ConsumeIntegralInRange(64, 1024);
        variable_frames_ = in_.ConsumeBool();
        output_latency_ns_ = in_.ConsumeIntegralInRange<std::int64_t>(1 * kMs, 50 * kMs);
        // The card's crystal: up to 0.2 % off its nominal 48 kHz.
        ns_per_frame_ = 1e9 / kOutputRateHz * (1.0 + in_.ConsumeIntegralInRange(-2000, 2000) * 1e-6);
        now_ns_ = in_.ConsumeIntegralInRange<std::int64_t>(0, 10'000 * kMs);  // the process has run a while
        restart();
    }

    void run() {
        for (int op = 0; op < kMaxOps && in_.remaining_bytes() > 0 && now_ns_ - start_ns_ < kMaxSimulatedNs;
             ++op) {
            switch (in_.ConsumeIntegralInRange(0, 7)) {
                case 0:
                case 1:
                case 2:
                    write(kSpeakerPorts[in_.ConsumeIntegralInRange(0, 2)],
                          in_.ConsumeIntegral<std::uint8_t>());
                    break;
                case 3:
                    ui_.read(kSpeakerPorts[in_.ConsumeIntegralInRange(0, 2)],
                             ExpectedTick(origin_ns_, now_ns_));
                    break;
                case 4:
                    advanceTo(now_ns_ + in_.ConsumeIntegralInRange<std::int64_t>(0, 2 * kMs));
                    break;
                case 5:
                    advanceTo(now_ns_ + in_.ConsumeIntegralInRange<std::int64_t>(0, 100 * kMs));
                    break;
                case 6:
                    // The next callback comes late (the scheduler, a busy sound server).
                    stall_ns_ = in_.ConsumeIntegralInRange<std::int64_t>(0, 100 * kMs);
                    break;
                case 7:
                    callback_jitter_ns_ = in_.ConsumeIntegralInRange<std::int64_t>(0, 2 * kMs);
                    dac_jitter_ns_ = in_.ConsumeIntegralInRange<std::int64_t>(0, kMs / 5);
                    break;
            }
        }
    }

    HARNESS_LOOP void drainAndCheck() {
        // Every queued write is taken once it is due: one latency after its stamp, plus at most a
        // stall and a buffer. A late callback takes an overdue write at once.
        const std::int64_t last_write_ns = now_ns_;
        while (renderer_->queue().size() != 0 && now_ns_ - last_write_ns < 5000 * kMs)
            advanceTo(next_callback_ns_);
        FUZZ_CHECK(renderer_->queue().size() == 0);
        FUZZ_CHECK(now_ns_ - last_write_ns <= static_cast<std::int64_t>(renderer_->latencyNs()) + 250 * kMs);
        // The last write has sounded by the end of that buffer. Counted in samples rendered, not in
        // time: a stall makes the card skip frames the renderer never saw.
        const std::int64_t drained = samples_ + kDrainNs * kOutputRateHz / 1'000'000'000;
        while (samples_ < drained) advanceTo(next_callback_ns_);
        const Pit8254Speaker& audio = renderer_->model();
        // The audio side's model has taken the last write (while the speaker holds, it waits there
        // for the next one rather than follow the clock).
        FUZZ_CHECK(audio.now() >= last_written_tick_);
        FUZZ_CHECK(audio.port61() == ui_.port61());
        FUZZ_CHECK(audio.mode() == ui_.mode());

        // The last 20 ms of sound.
        const std::size_t tail = std::min<std::size_t>(recent_.size(), kOutputRateHz / 50);
        float peak = 0.0f;
        for (std::size_t i = recent_.size() - tail; i < recent_.size(); ++i)
            peak = std::max(peak, std::fabs(recent_[i]));
        const auto period = audio.wavePeriod();
        VERBOSE(
            "end at %.3f ms: mode %d, port61 0x%02x, out2 %d, period %d, steady %d, latency %.3f ms, late "
            "%lld, "
            "peak of the last 20 ms %g\n",
            now_ns_ / 1e6, static_cast<int>(audio.mode()), audio.port61(), audio.out2(),
            period ? static_cast<int>(*period) : -1, audio.steadyWave(), renderer_->latencyNs() / 1e6,
            static_cast<long long>(renderer_->lateWrites()), peak);
        const bool gate_and_speaker = (audio.port61() & 0x03) == 0x03;
        if (!period || (audio.port61() & 0x02) == 0) {
            // Nothing moves the speaker any more: the output has settled to silence.
            FUZZ_CHECK(peak < 1e-3f);
        } else if (gate_and_speaker && audio.mode() == PitMode::SquareWave && *period >= 100 &&
                   *period <= 40000 && audio.steadyWave()) {
            // A square wave of 30 Hz to 12 kHz on an open speaker is heard.
            FUZZ_CHECK(peak > 0.05f);
        }
    }

  private:
    void restart() {
        level_ = previous_y_ = 0.0;
        silent_run_ = 0;
        renderer_ = std::make_unique<SpeakerRenderer>(origin_ns_, ui_);
        start_ns_ = std::min(start_ns_, now_ns_);
        // The card's first frame leaves the DAC one latency from now; its first callback is due now.
        card_origin_ns_ = static_cast<double>(now_ns_ + output_latency_ns_);
        card_frame_ = 0;
        next_callback_ns_ = now_ns_;
        samples_ = 0;
    }

    double dacOf(std::int64_t frame) const {
        return card_origin_ns_ + static_cast<double>(frame) * ns_per_frame_;
    }

    void write(std::uint16_t port, std::uint8_t value) {
        FUZZ_CHECK(TickAt(origin_ns_, now_ns_) == ExpectedTick(origin_ns_, now_ns_));
        ui_.write(port, value, TickAt(origin_ns_, now_ns_));
        last_written_tick_ = TickAt(origin_ns_, now_ns_);
        VERBOSE("%.6f ms: out 0x%02x 0x%02x -> mode %d, port61 0x%02x, out2 %d, period %d\n", now_ns_ / 1e6,
                port, value, static_cast<int>(ui_.mode()), ui_.port61(), ui_.out2(),
                ui_.wavePeriod() ? static_cast<int>(*ui_.wavePeriod()) : -1);
        if (!renderer_->queue().push({now_ns_, port, value})) restart();  // the audio side lost track
    }

    // Lets time pass on the UI side; the card's callbacks due meanwhile run in order.
    void advanceTo(std::int64_t target_ns) {
        while (next_callback_ns_ <= target_ns) callback();
        now_ns_ = target_ns;
    }

    HARNESS_LOOP void callback() {
        const std::int64_t at_ns = next_callback_ns_;
        now_ns_ = std::max(now_ns_, at_ns);
        // Frames whose time passed while nobody called back were never played: the card skips them.
        const double earliest = static_cast<double>(at_ns) + 0.1 * static_cast<double>(output_latency_ns_);
        while (dacOf(card_frame_) < earliest) card_frame_ += frames_;
        const int frames = variable_frames_ ? in_.ConsumeIntegralInRange(1, frames_) : frames_;
        const auto dac_ns = static_cast<std::int64_t>(dacOf(card_frame_)) +
                            in_.ConsumeIntegralInRange<std::int64_t>(-dac_jitter_ns_, dac_jitter_ns_);

        buffer_.assign(static_cast<std::size_t>(frames * channels_), std::nanf(""));
        renderer_->render(buffer_.data(), frames, channels_, dac_ns, at_ns);
        VERBOSE(
            "%.6f ms: callback, %d frames from DAC time %.6f ms, first %g, latency %.3f ms, model at %.6f "
            "ms\n",
            at_ns / 1e6, frames, dac_ns / 1e6, buffer_[0], renderer_->latencyNs() / 1e6,
            renderer_->model().now() * 1e3 / kPitInputClockHz);
        samples_ += frames;
        FUZZ_CHECK(renderer_->samplesRendered() == samples_);
        FUZZ_CHECK(std::isfinite(renderer_->latencyNs()) && renderer_->latencyNs() >= 0);
        for (int f = 0; f < frames; ++f) {
            const float s = buffer_[static_cast<std::size_t>(f * channels_)];
            FUZZ_CHECK(std::isfinite(s));
            FUZZ_CHECK(std::fabs(s) <= kFullScale);
            // Undo the DC blocker: the band-limited speaker level, which a clamp at full scale would
            // not hide.
            const double y = s / kSpeakerAmplitude;
            level_ += y - dc_pole_ * previous_y_;
            previous_y_ = y;
            // Once a held level has faded out, the output is exactly 0 whatever the level: that fade
            // cannot be undone, so a run of silence restarts the level at 0, and a fade cut short by
            // the next step may leave the reconstruction off by what the blocker held (one step at most).
            silent_run_ = s == 0.0f ? silent_run_ + 1 : 0;
            if (silent_run_ >= kBlepTaps) level_ = 0.0;
            FUZZ_CHECK(level_ >= kLevelBounds.low - 1.0 && level_ <= kLevelBounds.high + 1.0);
            for (int c = 1; c < channels_; ++c)
                FUZZ_CHECK(buffer_[static_cast<std::size_t>(f * channels_ + c)] == s);
            recent_.push_back(s);
        }
        if (recent_.size() > 4 * kOutputRateHz / 50)
            recent_.erase(recent_.begin(), recent_.end() - kOutputRateHz / 50);

        card_frame_ += frames;
        const double lead = static_cast<double>(output_latency_ns_);
        const auto jitter = in_.ConsumeIntegralInRange<std::int64_t>(0, callback_jitter_ns_);
        next_callback_ns_ =
            std::max(at_ns + 1, static_cast<std::int64_t>(dacOf(card_frame_) - lead) + jitter + stall_ns_);
        stall_ns_ = 0;
    }

    FuzzedDataProvider& in_;
    int channels_ = 2;
    int frames_ = 128;
    bool variable_frames_ = false;
    std::int64_t output_latency_ns_ = 3 * kMs;
    double ns_per_frame_ = 1e9 / kOutputRateHz;
    std::int64_t callback_jitter_ns_ = 0;
    std::int64_t dac_jitter_ns_ = 0;
    std::int64_t stall_ns_ = 0;

    const std::int64_t origin_ns_ = 0;  // tick 0 of the models: the process start
    std::int64_t now_ns_ = 0;
    std::int64_t start_ns_ = INT64_MAX;
    Pit8254Speaker ui_;
    std::unique_ptr<SpeakerRenderer> renderer_;
    double card_origin_ns_ = 0;
    std::int64_t card_frame_ = 0;
    std::int64_t next_callback_ns_ = 0;
    std::int64_t samples_ = 0;
    std::vector<float> buffer_;
    std::vector<float> recent_;
    const LevelBounds kLevelBounds = BandLimitedLevelBounds();
    const double dc_pole_ = std::exp(-2.0 * std::numbers::pi * kDcBlockerHz / kOutputRateHz);
    double level_ = 0.0;  // the speaker level the output stands for, DC blocker undone
    double previous_y_ = 0.0;
    int silent_run_ = 0;
    Tick last_written_tick_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    Harness harness(in);
    harness.run();
    harness.drainAndCheck();
    return 0;
}
