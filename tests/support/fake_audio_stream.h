#pragma once
// A sound card and its callbacks in simulated time, for driving the emulated speaker's renderer
// offline: stamped port writes go in as the audio thread would see them, PCM comes out. Header-only,
// so that the benchmarks can use it too.

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "platform/audio/pit8254.h"
#include "platform/audio/speaker_renderer.h"

namespace humtone::testing {

using audio::kOutputRateHz;
using audio::kPitInputClockHz;
using audio::Pit8254Speaker;
using audio::PortWrite;
using audio::SpeakerRenderer;
using audio::Tick;
using audio::TickAt;

inline constexpr double kNsPerSample = 1e9 / kOutputRateHz;
inline constexpr std::int64_t kMs = 1'000'000;

// A sound card and its callbacks, in simulated time. Sample n leaves the DAC at
// dac_offset + n * ns_per_sample * (1 + rate_error); the callback for a buffer wakes `lead` before its
// first sample leaves, plus a random delay, and sees every write stamped before it woke.
class FakeStream {
  public:
    struct Options {
        std::vector<int> buffer_frames{128};
        double wake_jitter_ns = 0;
        double dac_noise_ns = 0;
        double rate_error = 0;
        // An xrun: from this sample on, every sample leaves the DAC xrun_ns later (the sink played a gap).
        double xrun_sample = 1e300;
        double xrun_ns = 0;
        // One callback whose DAC time report is this far off (a report taken at a bad moment).
        std::int64_t bad_report_sample = -1;
        double bad_report_ns = 0;
        double lead_ns = 5e6;
        // The renderer's: see SpeakerRenderer's constructor.
        double startup_samples = audio::kStartupSamples;
        double latency_floor_ns = 0;
    };
    explicit FakeStream(Options options)
        : renderer(0, Pit8254Speaker{}, 0, options.startup_samples, options.latency_floor_ns),
          options_(std::move(options)) {}

    void write(std::int64_t stamp_ns, std::uint16_t port, std::uint8_t value) {
        writes_.push_back({stamp_ns, port, value});
    }
    // The engine's tone sequence, a microsecond per port access; and its silencing.
    void tone(std::int64_t at_ns, int divisor) {
        write(at_ns, 0x43, 0xb6);
        write(at_ns + 1000, 0x42, static_cast<std::uint8_t>(divisor & 0xff));
        write(at_ns + 2000, 0x42, static_cast<std::uint8_t>(divisor >> 8));
        write(at_ns + 3000, 0x61, 0x03);
    }
    void off(std::int64_t at_ns) { write(at_ns, 0x61, 0x00); }

    // When sample `sample` (fractional, counted from the stream's start) leaves the DAC.
    double dacTime(double sample) const {
        return kDacOffsetNs + sample * kNsPerSample * (1 + options_.rate_error) +
               (sample >= options_.xrun_sample ? options_.xrun_ns : 0.0);
    }
    // Drops the output so far; `out` starts again at the next sample.
    void clearOutput() {
        out_start_ += static_cast<double>(out.size());
        out.clear();
    }
    double outStart() const { return out_start_; }

    // Runs callbacks until the DAC has passed `until_ns`.
    void runUntil(std::int64_t until_ns) {
        std::vector<float> buffer;
        while (dacTime(static_cast<double>(rendered_)) < static_cast<double>(until_ns)) {
            const int frames = options_.buffer_frames[callbacks_++ % options_.buffer_frames.size()];
            const double dac = dacTime(static_cast<double>(rendered_));
            double wake = dac - options_.lead_ns + jitter_(rng_) * options_.wake_jitter_ns;
            wake = std::max(wake, last_wake_);
            last_wake_ = wake;
            while (next_write_ < writes_.size() && writes_[next_write_].stamp_ns <= wake) {
                renderer.queue().push(writes_[next_write_++]);
            }
            buffer.assign(frames, 0.0f);
            double reported = dac + noise_(rng_) * options_.dac_noise_ns;
            if (rendered_ == options_.bad_report_sample) reported += options_.bad_report_ns;
            renderer.render(buffer.data(), frames, 1, static_cast<std::int64_t>(reported),
                            static_cast<std::int64_t>(wake), mute_requests);
            if (record) {
                out.insert(out.end(), buffer.begin(), buffer.end());
            } else {
                out_start_ += frames;
            }
            rendered_ += frames;
        }
    }

    // Where each speaker step should lie, in nanoseconds of the writes' clock: the same writes through
    // a model of their own.
    std::vector<double> expectedEdgesNs() const {
        Pit8254Speaker model;
        std::vector<double> edges;
        bool level = false;
        const auto check = [&](Tick tick) {
            const bool now = model.speaker() && !(model.wavePeriod() && *model.wavePeriod() < 50);
            if (now != level) edges.push_back(static_cast<double>(tick) * 1e9 / kPitInputClockHz);
            level = now;
        };
        for (const PortWrite& w : writes_) {
            const Tick tick = TickAt(0, w.stamp_ns);
            while (model.nextEvent() && *model.nextEvent() <= tick) {
                const Tick at = *model.nextEvent();
                model.advance(at);
                check(at);
            }
            model.write(w.port, w.value, tick);
            check(tick);
        }
        return edges;
    }

    static constexpr double kDacOffsetNs = 20e6;
    SpeakerRenderer renderer;
    std::vector<float> out;
    bool record = true;
    // What a signal handler raises to mute the output (see SpeakerRenderer::render).
    std::uint32_t mute_requests = 0;

  private:
    Options options_;
    std::vector<PortWrite> writes_;
    std::size_t next_write_ = 0;
    std::int64_t rendered_ = 0;
    double out_start_ = 0;
    std::size_t callbacks_ = 0;
    double last_wake_ = -1e18;
    std::mt19937 rng_{12345};
    std::uniform_real_distribution<double> jitter_{0.0, 1.0};
    std::normal_distribution<double> noise_{0.0, 1.0};
};

}  // namespace humtone::testing
