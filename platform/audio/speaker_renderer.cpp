#include "platform/audio/speaker_renderer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "platform/audio/speaker_edges.h"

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

SpeakerRenderer::SpeakerRenderer(std::int64_t origin_ns, const Pit8254Speaker& state,
                                 std::uint32_t mute_requests, double startup_samples, double latency_floor_ns)
    : origin_ns_(origin_ns),
      startup_samples_(startup_samples),
      latency_floor_ns_(latency_floor_ns),
      model_(state),
      clock_(kOutputRateHz),
      mute_seen_(static_cast<std::uint8_t>(mute_requests)) {}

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
    float* out = out_ + (synth_.position() - block_first_) * channels_;
    synth_.render(out, static_cast<int>(count), channels_);
    if (!muted_) return;
    for (std::int64_t i = 0; i < count; ++i) {
        float gain = 0.0f;
        if (mute_fade_at_ < kMuteFadeSamples) {
            ++mute_fade_at_;
            gain = static_cast<float>(0.5 *
                                      (1.0 + std::cos(std::numbers::pi * mute_fade_at_ / kMuteFadeSamples)));
        }
        out[i * channels_] *= gain;
    }
}

bool SpeakerRenderer::quiet() const {
    const bool muted_silent = muted_ && mute_fade_at_ >= kMuteFadeSamples;
    return silent() && (muted_silent || holds()) && queue_.front() == nullptr && !snapshot_waits_;
}

bool SpeakerRenderer::holds() const {
    return !model_.nextEvent() || InaudibleSteadyWave(model_, kOutputRateHz);
}

double SpeakerRenderer::mappedAt(Tick tick) const {
    return clock_.sampleAt(static_cast<double>(tick) * kNsPerTick + latency_active_ns_);
}

void SpeakerRenderer::anchor(Tick tick, double at) {
    // Steps go out in order and inside the buffer being filled: a late write lands on the first
    // sample still free, and the chip runs on from there.
    anchor_tick_ = tick;
    anchor_sample_ = std::max({at, last_step_at_, static_cast<double>(synth_.position())});
    anchored_ = true;
}

void SpeakerRenderer::emitLevel(Tick tick) {
    const double height = AudibleLevel(model_, kOutputRateHz) - synth_.level();
    if (height == 0.0) return;
    double at = positionOf(tick);
    // A latency that grew while the speaker was silent can map a write past the buffer's end (beyond
    // what the synthesiser can hold ahead); the step then sounds at the buffer's end.
    at = std::min(std::max(at, last_step_at_), std::nextafter(static_cast<double>(block_end_), 0.0));
    if (at > static_cast<double>(synth_.position())) renderTo(static_cast<std::int64_t>(std::floor(at)));
    synth_.step(at, height);
    last_step_at_ = std::max(at, static_cast<double>(synth_.position()));
}

void SpeakerRenderer::submit(const PortWrite& write, const Pit8254Speaker& after) {
    // Once a write did not fit, the writes after it go as snapshots too until the audio side has
    // emptied half the queue: a write queued behind a lost one would be played on the wrong state.
    if (overflowed_ && queue_.size() > kPortWriteQueueSize / 2) {
        snapshots_.publish({pushed_, write.stamp_ns, after});
        return;
    }
    if (!overflowed_ && queue_.push(write)) {
        ++pushed_;
        return;
    }
    if (!overflowed_) {
        overflowed_ = true;
        snapshots_.publish({pushed_, write.stamp_ns, after});
        return;
    }
    // The queue has room again, and the snapshot sent last holds everything up to here.
    overflowed_ = false;
    if (queue_.push(write)) {
        ++pushed_;
    } else {
        overflowed_ = true;
        snapshots_.publish({pushed_, write.stamp_ns, after});
    }
}

bool SpeakerRenderer::takeSnapshot(double block_end) {
    if (const ModelSnapshot* newest = snapshots_.take()) {
        snapshot_ = *newest;
        snapshot_waits_ = true;
    }
    if (!snapshot_waits_) return true;
    // The writes queued before the snapshot are in it already.
    while (taken_ < snapshot_.writes_before && queue_.front() != nullptr) {
        queue_.pop();
        ++taken_;
    }
    const Tick tick = std::max(TickAt(origin_ns_, snapshot_.stamp_ns), model_.now());
    if (mappedAt(tick) >= block_end) return false;
    runModelTo(tick);
    model_ = snapshot_.state;
    model_.advance(tick);
    anchor(tick, mappedAt(tick));
    noteSounding(anchor_sample_);
    emitLevel(tick);
    snapshot_waits_ = false;
    snapshots_taken_.fetch_add(1, std::memory_order_relaxed);
    return true;
}

void SpeakerRenderer::noteSounding(double at) {
    const bool sounding = SystemControlPort(model_.port61()).speakerOn();
    if (sounding && sounding_from_ < 0.0) {
        sounding_from_ = at;
    } else if (!sounding && sounding_from_ >= 0.0) {
        sounding_before_ += std::max(0.0, at - sounding_from_);
        sounding_from_ = -1.0;
    }
}

double SpeakerRenderer::soundingThrough(std::int64_t sample) const {
    const double now =
        sounding_from_ >= 0.0 ? std::max(0.0, static_cast<double>(sample) - sounding_from_) : 0.0;
    return sounding_before_ + now;
}

std::int64_t SpeakerRenderer::soundingSamplesAt(std::int64_t dac_ns) const {
    // The buffers kept, oldest first: all up to the last one that had begun to leave by dac_ns, but
    // never the very last, which the sink takes only in the cycle after the one that asked for it.
    const std::size_t kept = std::min(buffers_rendered_, kBuffersKept);
    if (kept == 0) return soundingSamples();
    double sounding = rendered_[(buffers_rendered_ - kept) % kBuffersKept].sounding_at_start;
    for (std::size_t i = buffers_rendered_ - kept; i + 1 < buffers_rendered_; ++i) {
        const RenderedBuffer& buffer = rendered_[i % kBuffersKept];
        if (buffer.dac_ns > dac_ns) break;
        sounding = buffer.sounding_at_end;
    }
    return std::llround(sounding);
}

void SpeakerRenderer::unmute() {
    if (!muted_) return;
    muted_ = false;
    // What rang on under the mute is not heard; the speaker starts again from rest at its level now.
    synth_.restartAt(AudibleLevel(model_, kOutputRateHz));
    last_step_at_ = static_cast<double>(synth_.position());
}

void SpeakerRenderer::runModelTo(Tick limit) {
    StepSpeakerTo(model_, limit, kOutputRateHz, [this](Tick tick) { emitLevel(tick); });
}

void SpeakerRenderer::render(float* out, int frames, int channels, std::int64_t dac_ns, std::int64_t now_ns,
                             std::uint32_t mute_requests) {
    out_ = out;
    channels_ = channels;
    block_first_ = synth_.position();
    block_end_ = block_first_ + frames;
    const double sounding_at_block_start = soundingThrough(block_first_);
    const auto dac = static_cast<double>(dac_ns - origin_ns_);
    clock_.observe(block_first_, dac);
    takeMuteRequest(mute_requests);
    settleLatency(dac, static_cast<double>(now_ns - origin_ns_), frames);
    if (!anchored_) {
        anchor(model_.now(), mappedAt(model_.now()));
        noteSounding(anchor_sample_);  // a stream that starts from a sounding speaker plays it from here
    }
    const double block_end = static_cast<double>(block_end_);
    drainQueue(block_end);
    stepModel(block_end);
    copyChannels(out, frames, channels);
    publishFigures(dac_ns, sounding_at_block_start);
}

void SpeakerRenderer::takeMuteRequest(std::uint32_t mute_requests) {
    if (const auto request = static_cast<std::uint8_t>(mute_requests); request != mute_seen_) {
        mute_seen_ = request;
        if (!muted_) {
            muted_ = true;
            mute_fade_at_ = 0;
        }
    }
}

void SpeakerRenderer::settleLatency(double dac, double now, int frames) {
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
        latency_target_ns_ = latency_floor_ns_;
        for (int i = 0; i < settle_count_; ++i) {
            if (sorted[i] <= median + kStallNs) raiseLatency(sorted[i]);
        }
    } else if (latencyFor(need) > latency_target_ns_) {
        ++callbacks_since_strike_;
        if (need > latency_target_ns_ + kStallNs) {
            stalls_.fetch_add(1, std::memory_order_relaxed);  // a stall: the sink has a gap anyway
        } else {
            noteStrike(need);
        }
    } else {
        ++callbacks_since_strike_;
    }
    if (idle()) latency_active_ns_ = latency_target_ns_;
}

void SpeakerRenderer::noteStrike(double need) {
    // One late wake-up on a busy machine is not worth a longer delay for every sound after it; a few
    // within a couple of seconds are the stream's new rhythm.
    if (callbacks_since_strike_ > kStrikeWindowCallbacks) strikes_ = 0;
    strike_needs_[strikes_++ % kStrikes] = need;
    callbacks_since_strike_ = 0;
    if (strikes_ >= kStrikes) {
        latency_target_ns_ = latencyFor(*std::min_element(strike_needs_.begin(), strike_needs_.end()));
        strikes_ = 0;
    }
}

void SpeakerRenderer::drainQueue(double block_end) {
    while (true) {
        // A write seen here was queued after any snapshot published before it, so the snapshot is
        // seen too and goes first (it drops the writes it holds already).
        if (queue_.front() == nullptr && !snapshot_waits_ && !takeSnapshot(block_end)) break;
        if (!takeSnapshot(block_end)) break;  // it waits for a later buffer
        const PortWrite* write = queue_.front();
        if (write == nullptr) break;
        if (placeWrite(*write) >= block_end) break;  // a later buffer's
        applyWrite(*write);
        queue_.pop();
        ++taken_;
    }
}

double SpeakerRenderer::placeWrite(const PortWrite& write) {
    const auto stamp = static_cast<double>(write.stamp_ns - origin_ns_);
    double at = clock_.sampleAt(stamp + latency_active_ns_);
    if (idle() && at < startup_samples_) {
        // The device does not wait for the stream to run before the program writes, and a sink
        // that has just started may not play the stream's first milliseconds: a sound from then
        // starts after them, whole and in its own rhythm. The latency drops back to the stream's
        // own at the next rest.
        latency_active_ns_ +=
            std::ceil((startup_samples_ - at) * 1e9 / kOutputRateHz / kLatencyStepNs) * kLatencyStepNs;
        at = clock_.sampleAt(stamp + latency_active_ns_);
    }
    if (at < static_cast<double>(block_end_) && at < static_cast<double>(synth_.position())) {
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
    return at;
}

void SpeakerRenderer::applyWrite(const PortWrite& write) {
    const Tick tick = std::max(TickAt(origin_ns_, write.stamp_ns), model_.now());
    runModelTo(tick);
    if (write.port == kUnmuteMark) {
        // Only the mark for the latest request lifts the mute; an older one was overtaken.
        if (write.value == mute_seen_) {
            renderTo(static_cast<std::int64_t>(std::floor(std::max(mappedAt(tick), last_step_at_))));
            unmute();
        }
        return;
    }
    model_.write(write.port, write.value, tick);
    // The map from time to samples places each write once; the edges after it follow from the
    // chip's own clock.
    anchor(tick, mappedAt(tick));
    noteSounding(anchor_sample_);
    emitLevel(tick);
}

void SpeakerRenderer::stepModel(double block_end) {
    // While the speaker holds, nothing changes until the next write, which the map places: the model
    // waits there, so that neither a card running off the monotonic clock nor a latency that grows
    // meanwhile carries it past that write's tick.
    if (!holds()) {
        const auto limit =
            anchor_tick_ + static_cast<Tick>(std::floor((block_end - anchor_sample_) / kSamplesPerTick));
        runModelTo(limit);
    }
    if (holds()) synth_.hold();
    renderTo(block_end_);
}

void SpeakerRenderer::copyChannels(float* out, int frames, int channels) {
    for (int frame = 0; frame < frames; ++frame) {
        for (int channel = 1; channel < channels; ++channel)
            out[frame * channels + channel] = out[frame * channels];
    }
}

void SpeakerRenderer::publishFigures(std::int64_t dac_ns, double sounding_at_block_start) {
    const bool muted_silent = muted_ && mute_fade_at_ >= kMuteFadeSamples;
    const bool silent = muted_silent || synth_.silent();
    if (silent && !silent_.load(std::memory_order_relaxed))
        silent_from_.store(block_end_, std::memory_order_relaxed);
    silenced_by_.store(muted_silent ? mute_seen_ : -1, std::memory_order_relaxed);
    silent_.store(silent, std::memory_order_release);
    latency_ns_.store(latency_active_ns_, std::memory_order_relaxed);
    samples_.store(block_end_, std::memory_order_relaxed);
    const double sounding_at_end = soundingThrough(block_end_);
    rendered_[buffers_rendered_++ % kBuffersKept] = {dac_ns, sounding_at_block_start, sounding_at_end};
    sounding_samples_.store(std::llround(sounding_at_end), std::memory_order_relaxed);
    resyncs_.store(clock_.resyncs(), std::memory_order_relaxed);
}

}  // namespace humtone::audio
