#include "platform/audio/speaker_renderer.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace humtone::audio {
namespace {

constexpr std::int64_t kNsPerSecond = 1'000'000'000;
constexpr double kNsPerTick = 1e9 / kPitInputClockHz;

}  // namespace

Tick TickAt(std::int64_t origin_ns, std::int64_t stamp_ns) {
    const std::int64_t ns = std::max<std::int64_t>(0, stamp_ns - origin_ns);
    // Split so the product never overflows, whatever the run's length.
    return ns / kNsPerSecond * kPitInputClockHz + ns % kNsPerSecond * kPitInputClockHz / kNsPerSecond;
}

SpeakerRenderer::SpeakerRenderer(std::int64_t origin_ns, const Pit8254Speaker& state)
    : origin_ns_(origin_ns), model_(state), clock_(kOutputRateHz) {}

bool SpeakerRenderer::aboveNyquist() const {
    const auto period = model_.wavePeriod();
    return period && static_cast<std::int64_t>(*period) * kOutputRateHz < 2 * kPitInputClockHz;
}

double SpeakerRenderer::effectiveLevel() const {
    // A wave whose fundamental lies above the Nyquist limit has nothing to play: every component
    // would fold back into the audible band, so it is rendered as the speaker at rest.
    if (aboveNyquist()) return 0.0;
    return model_.speaker() ? 1.0 : 0.0;
}

double SpeakerRenderer::latencyFor(double need_ns) {
    // Whole steps above the need plus a margin, so that a need creeping up by microseconds (the worst
    // wake-up seen so far) does not move the sound again and again.
    return std::ceil((need_ns + kLatencyMarginNs) / kLatencyStepNs) * kLatencyStepNs;
}

void SpeakerRenderer::raiseLatency(double need_ns) {
    latency_target_ns_ = std::max(latency_target_ns_, latencyFor(need_ns));
}

void SpeakerRenderer::renderTo(std::int64_t sample) {
    sample = std::min(sample, block_end_);
    const std::int64_t count = sample - synth_.position();
    if (count <= 0) return;
    synth_.render(out_ + (synth_.position() - block_first_) * channels_, static_cast<int>(count), channels_);
}

void SpeakerRenderer::emitLevel(Tick tick) {
    const double height = effectiveLevel() - synth_.level();
    if (height == 0.0) return;
    double at = clock_.sampleAt(static_cast<double>(tick) * kNsPerTick + latency_active_ns_);
    // Steps go out in order and inside the buffer being filled. A latency that grew while the
    // speaker was silent can map a write past the buffer's end (beyond what the synthesiser can hold
    // ahead), and a late write can land before a step already placed; either would put the level
    // through a value the speaker never has.
    at = std::min(std::max(at, last_step_at_), std::nextafter(static_cast<double>(block_end_), 0.0));
    if (at > static_cast<double>(synth_.position())) renderTo(static_cast<std::int64_t>(std::floor(at)));
    synth_.step(at, height);
    last_step_at_ = std::max(at, static_cast<double>(synth_.position()));
}

void SpeakerRenderer::runModelTo(Tick limit) {
    while (model_.now() < limit) {
        const bool inaudible = aboveNyquist() || (model_.port61() & 0x02) == 0;
        if (model_.steadyWave() && inaudible) {
            // A wave that cannot be heard (speaker bit off, or above the Nyquist limit) stays so until
            // the next write: skip straight there.
            model_.advance(limit);
            return;
        }
        const auto next = model_.nextEvent();
        if (!next || *next > limit) {
            model_.advance(limit);
            return;
        }
        model_.advance(*next);
        emitLevel(*next);
    }
}

void SpeakerRenderer::render(float* out, int frames, int channels, std::int64_t dac_ns, std::int64_t now_ns) {
    out_ = out;
    channels_ = channels;
    block_first_ = synth_.position();
    block_end_ = block_first_ + frames;
    const auto dac = static_cast<double>(dac_ns - origin_ns_);
    const auto now = static_cast<double>(now_ns - origin_ns_);
    clock_.observe(block_first_, dac);

    // A write stamped just after the previous callback took its writes is taken only now, and has
    // to sound no earlier than this buffer's first sample.
    const double need = started_ ? dac - previous_callback_ns_ : dac - now + frames * 1e9 / kOutputRateHz;
    previous_callback_ns_ = now;
    started_ = true;
    if (settle_count_ < kSettleCallbacks) {
        // The stream's first buffers set the latency, apart from start-up hiccups far above the rest.
        settle_needs_[settle_count_++] = need;
        std::array<double, kSettleCallbacks> sorted{};
        std::copy_n(settle_needs_.begin(), settle_count_, sorted.begin());
        std::sort(sorted.begin(), sorted.begin() + settle_count_);
        const double median = sorted[settle_count_ / 2];
        latency_target_ns_ = 0;
        for (int i = 0; i < settle_count_; ++i) {
            if (sorted[i] <= median + kStallNs) raiseLatency(sorted[i]);
        }
    } else if (latencyFor(need) > latency_target_ns_) {
        ++callbacks_since_strike_;
        if (need > latency_target_ns_ + kStallNs) {
            stalls_.fetch_add(1, std::memory_order_relaxed);  // a stall: the sink has a gap anyway
        } else {
            // One late wake-up on a busy machine is not worth a longer delay for every sound after it;
            // a few within a couple of seconds are the stream's new rhythm.
            if (callbacks_since_strike_ > kStrikeWindowCallbacks) strikes_ = 0;
            strike_needs_[strikes_++ % kStrikes] = need;
            callbacks_since_strike_ = 0;
            if (strikes_ >= kStrikes) {
                latency_target_ns_ =
                    latencyFor(*std::min_element(strike_needs_.begin(), strike_needs_.end()));
                strikes_ = 0;
            }
        }
    } else {
        ++callbacks_since_strike_;
    }
    if (idle()) latency_active_ns_ = latency_target_ns_;

    const double block_end = static_cast<double>(block_end_);
    while (const PortWrite* write = queue_.front()) {
        const auto stamp = static_cast<double>(write->stamp_ns - origin_ns_);
        const double at = clock_.sampleAt(stamp + latency_active_ns_);
        if (at >= block_end) break;  // a later buffer's
        if (at < static_cast<double>(synth_.position())) {
            const double required = clock_.timeAt(static_cast<double>(synth_.position())) - stamp;
            if (idle() && required <= latency_target_ns_ + kStallNs) {
                // Nothing sounds: move the whole timeline later, so this write keeps its distance to
                // the ones that follow.
                raiseLatency(required);
                latency_active_ns_ = latency_target_ns_;
            } else {
                late_writes_.fetch_add(1, std::memory_order_relaxed);
            }
        }
        const Tick tick = std::max(TickAt(origin_ns_, write->stamp_ns), model_.now());
        runModelTo(tick);
        model_.write(write->port, write->value, tick);
        emitLevel(tick);
        queue_.pop();
    }

    const double end_ns = clock_.timeAt(block_end) - latency_active_ns_;
    if (end_ns > 0) runModelTo(static_cast<Tick>(std::floor(end_ns / kNsPerTick)));
    renderTo(block_end_);
    for (int frame = 0; frame < frames; ++frame) {
        for (int channel = 1; channel < channels; ++channel)
            out[frame * channels + channel] = out[frame * channels];
    }
    latency_ns_.store(latency_active_ns_, std::memory_order_relaxed);
    samples_.store(block_end_, std::memory_order_relaxed);
    resyncs_.store(clock_.resyncs(), std::memory_order_relaxed);
}

}  // namespace humtone::audio
