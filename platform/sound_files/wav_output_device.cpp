#include "platform/sound_files/wav_output_device.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "platform/audio/speaker_edges.h"
#include "platform/audio/speaker_renderer.h"

namespace humtone::ports {
namespace {

constexpr std::size_t kBlockSamples = 4096;
// The stretch MeasureTail renders: the DC blocker forgets what came before by its pole every
// sample, so that after this many its state is that of the whole render to far below the tail's
// silence level (pole^131072 is about 1e-37).
constexpr std::int64_t kTailProbeSamples = 1 << 17;
// The fractional output sample at which tick k lies.
double SampleAt(audio::Tick tick, int rate_hz) {
    return static_cast<double>(tick) * rate_hz / static_cast<double>(audio::kPitInputClockHz);
}

// The first sample after the whole of a command that ended at `tick`.
std::int64_t SampleAfter(audio::Tick tick, int rate_hz) {
    return static_cast<std::int64_t>(std::ceil(SampleAt(tick, rate_hz)));
}

}  // namespace

WavOutputDevice::WavOutputDevice(const WavRun& run, SampleSink* sink, Clock now_ns)
    : run_(run),
      sink_(run.purpose == WavRun::Purpose::Render ? sink : nullptr),
      now_ns_(std::move(now_ns)),
      buffer_(kBlockSamples) {
    if (run_.purpose == WavRun::Purpose::MeasureTail) {
        const std::int64_t start = SampleAfter(run_.end_tick, run_.rate_hz) - kTailProbeSamples;
        if (start > 0) {
            probe_start_sample_ = start;
            synth_from_tick_ = static_cast<audio::Tick>(std::ceil(
                static_cast<double>(start) * static_cast<double>(audio::kPitInputClockHz) / run_.rate_hz));
            synth_started_ = false;
        }
    }
}

// A device dropped without finish() (its run was refused) renders nothing more: the file stays short
// of what its header says, and the caller throws it away.
WavOutputDevice::~WavOutputDevice() = default;

audio::Tick WavOutputDevice::tickNow() const {
    return std::max(audio::TickAt(0, now_ns_()), model_.now());
}

void WavOutputDevice::checkLength(audio::Tick tick) {
    if (!run_.past_max || SampleAfter(tick, run_.rate_hz) <= run_.max_samples) return;
    const auto past_max = std::exchange(run_.past_max, nullptr);
    past_max();
}

void WavOutputDevice::out(std::uint16_t port, std::uint8_t value) {
    const audio::Tick tick = tickNow();
    checkLength(tick);
    runModelTo(tick);
    model_.write(port, value, tick);
    emitLevel(tick);
}

std::uint8_t WavOutputDevice::in(std::uint16_t port) {
    const audio::Tick tick = tickNow();
    checkLength(tick);
    runModelTo(tick);
    return model_.read(port, tick);
}

void WavOutputDevice::runModelTo(audio::Tick tick) {
    if (!synth_started_) {
        // Nothing is rendered before the stretch: the chip is followed in whole jumps.
        model_.advance(std::min(tick, synth_from_tick_));
        if (model_.now() < synth_from_tick_) return;
        synth_.seek(probe_start_sample_, audio::AudibleLevel(model_, run_.rate_hz));
        synth_started_ = true;
    }
    if (!rendering()) {
        model_.advance(tick);
        return;
    }
    audio::StepSpeakerTo(model_, tick, run_.rate_hz, [this](audio::Tick edge) { emitLevel(edge); });
}

// Tick k is output sample k * rate / 1193182 exactly. The synthesiser centres each step
// kBlepDelaySamples after that (it never looks back), so the file starts at rest and the whole sound
// lies that constant 0.67 ms later, as on the live device; lengths and distances stay exact.
void WavOutputDevice::emitLevel(audio::Tick tick) {
    if (!rendering() || !synth_started_) return;
    const double height = audio::AudibleLevel(model_, run_.rate_hz) - synth_.level();
    if (height == 0.0) return;
    const double at = SampleAt(tick, run_.rate_hz);
    renderTo(static_cast<std::int64_t>(std::floor(at)));
    synth_.step(at, height);
}

void WavOutputDevice::renderTo(std::int64_t synth_sample) {
    // Called at every edge, mostly for a few samples: they gather in a block, which goes out whole.
    while (rendering() && synth_.position() < synth_sample) {
        const auto count = static_cast<int>(
            std::min<std::int64_t>(synth_sample - synth_.position(), buffer_.size() - pending_));
        synth_.render(buffer_.data() + pending_, count, 1);
        pending_ += static_cast<std::size_t>(count);
        if (pending_ == buffer_.size()) writeBlock();
    }
}

void WavOutputDevice::writeBlock() {
    writeSamples(buffer_.data(), pending_);
    pending_ = 0;
}

void WavOutputDevice::writeSamples(const float* samples, std::size_t count) {
    if (sink_ == nullptr || failed_ || count == 0) return;
    // Never more than the header announced: the measuring runs and this one play the same command,
    // so this only guards the header's word.
    const std::int64_t room = run_.total_samples - samples_written_;
    if (static_cast<std::int64_t>(count) > room) {
        count = static_cast<std::size_t>(std::max<std::int64_t>(room, 0));
        failed_ = true;
        problem_ = "The sound came out longer than measured; the file ends where its header says.";
    }
    if (!sink_->write(samples, count) && problem_.empty()) {
        failed_ = true;
        problem_ = sink_->problem();
    }
    samples_written_ += static_cast<std::int64_t>(count);
}

std::string WavOutputDevice::finish() {
    if (finished_) return problem_;
    finished_ = true;
    runModelTo(tickNow());
    if (!synth_started_) {
        // The command ended before the stretch began (cannot happen: the stretch ends at its end).
        synth_.seek(probe_start_sample_, audio::AudibleLevel(model_, run_.rate_hz));
        synth_started_ = true;
    }
    renderTo(SampleAfter(model_.now(), run_.rate_hz));
    if (run_.purpose == WavRun::Purpose::Render) {
        // The tail, to the length the measuring run found for it.
        while (!failed_ && samples_written_ + static_cast<std::int64_t>(pending_) < run_.total_samples) {
            const auto count = static_cast<int>(std::min<std::int64_t>(
                run_.total_samples - samples_written_ - static_cast<std::int64_t>(pending_),
                buffer_.size() - pending_));
            synth_.render(buffer_.data() + pending_, count, 1);
            pending_ += static_cast<std::size_t>(count);
            if (pending_ == buffer_.size()) writeBlock();
        }
        if (pending_ > 0) writeBlock();
        if (sink_ != nullptr && !sink_->finish() && !failed_) {
            failed_ = true;
            problem_ = sink_->problem();
        }
    } else if (run_.purpose == WavRun::Purpose::MeasureTail) {
        // The tail: what still rings and what the DC blocker lets go, down to silence. A speaker left
        // sounding is cut here too, but that never happens: the program silences it before.
        const std::int64_t tail_limit =
            synth_.position() + static_cast<std::int64_t>(kMaxTailMs) * run_.rate_hz / 1000;
        int quiet = 0;
        std::array<float, 1> sample{};
        while (synth_.position() < tail_limit && quiet < audio::kBlepTaps) {
            synth_.render(sample.data(), 1, 1);
            quiet = std::abs(sample[0]) < kTailSilence ? quiet + 1 : 0;
        }
    }
    return problem_;
}

}  // namespace humtone::ports
