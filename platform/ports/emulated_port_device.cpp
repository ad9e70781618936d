#include "platform/ports/emulated_port_device.h"

#include <time.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/ports/audio_output.h"
#include "platform/ports/output_support.h"
#include "platform/ports/server_behind_alsa.h"
#include "platform/system/unix_socket.h"

namespace humtone::ports {
namespace {

using namespace std::chrono_literals;

static_assert(kOutputRateHz == audio::kOutputRateHz);

// Callbacks to wait for before the first write. None: the output has been accepted, and writes that
// come before it runs are played from its first buffer on, in their own rhythm (see
// SpeakerRenderer), so the program's start does not wait for the sound server's graph.
constexpr std::int64_t kOpenWaitCallbacks = 0;
constexpr auto kStartTimeout = 2s;
// How long a stream may stay silent before it counts as dead.
constexpr std::int64_t kDeadAfterNs = 250'000'000;
// The last write's sound: its step rings kBlepTaps samples, then a held level fades; a margin for
// the scheduler on top.
constexpr std::int64_t kTailNs =
    static_cast<std::int64_t>((audio::kBlepTaps + audio::kRestFadeSamples) * 1e9 / audio::kOutputRateHz) +
    20'000'000;
constexpr std::int64_t kDrainLimitNs = 1'000'000'000;

// Async-signal-safe: clock_gettime and nanosleep only.
std::int64_t SignalSafeNowNs() noexcept {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// Whether a sound server listens where the libraries would look for it: PipeWire's socket, or
// PulseAudio's (which pipewire-pulse serves too). A server named by address may be on another
// host: it counts as running.
bool SoundServerListens() {
    const std::string runtime = Environment("XDG_RUNTIME_DIR");
    std::string pipewire = Environment("PIPEWIRE_REMOTE");
    if (pipewire.empty()) pipewire = "pipewire-0";
    if (pipewire.front() != '/') {
        const std::string pipewire_dir = Environment("PIPEWIRE_RUNTIME_DIR");
        pipewire = (pipewire_dir.empty() ? runtime : pipewire_dir) + "/" + pipewire;
    }
    if (platform::UnixSocketAnswers(pipewire)) return true;
    if (!Environment("PULSE_SERVER").empty()) return true;
    const std::string pulse_dir = Environment("PULSE_RUNTIME_PATH");
    return platform::UnixSocketAnswers((pulse_dir.empty() ? runtime + "/pulse" : pulse_dir) + "/native");
}

// Why neither output opened, in a user's words: where no sound server runs, PipeWire's own reason
// (a module of its protocol that did not load, say) only hides that plain cause.
std::string NoOutput(const std::string& pipewire_problem, const std::string& alsa_problem) {
    if (!SoundServerListens()) return "no sound server is running, and " + alsa_problem;
    return pipewire_problem + "; " + alsa_problem;
}

void SignalSafeSleep(std::int64_t ns) noexcept {
    timespec t{ns / 1'000'000'000, ns % 1'000'000'000};
    nanosleep(&t, nullptr);
}

}  // namespace

EmulatedPortDevice::Opened EmulatedPortDevice::Open(std::int64_t rest_after_ns) {
    std::unique_ptr<EmulatedPortDevice> device(new EmulatedPortDevice(rest_after_ns));
    std::string problem = device->startStream(device->model_);
    if (!problem.empty()) return {nullptr, problem};
    return {std::move(device), {}};
}

std::string EmulatedPortDevice::Describe() {
    if (const OutputTarget pipewire = PipeWireTarget(); !pipewire.server.empty()) {
        return pipewire.server + ", sink " + (pipewire.sink.empty() ? "none yet" : pipewire.sink);
    }
    const OutputTarget alsa = AlsaTarget();
    if (alsa.server.empty()) return {};
    // ALSA's default device names itself "default" whatever it is: a sound server's plugin is named
    // by the server, with the sink it plays to.
    switch (AlsaDefaultPluginType()) {
        case AlsaDefaultPlugin::PulseAudio:
            if (const OutputTarget pulse = PulseAudioTarget(); !pulse.server.empty()) {
                return pulse.server + " through ALSA's default device, sink " +
                       (pulse.sink.empty() ? "none yet" : pulse.sink);
            }
            return "ALSA's default device through the pulse plugin, whose server did not answer";
        case AlsaDefaultPlugin::PipeWire:
            return "PipeWire through ALSA's default device";
        case AlsaDefaultPlugin::Other:
            break;
    }
    return alsa.server + ", " + alsa.sink;
}

EmulatedPortDevice::EmulatedPortDevice(std::int64_t rest_after_ns)
    : origin_ns_(NowNs()), rest_after_ns_(rest_after_ns) {}

EmulatedPortDevice::~EmulatedPortDevice() {
    if (output_ && running()) {
        // The last writes play out and fade; a tone still sounding then fades out too. Either way
        // the stream closes on silence, never in the middle of a wave.
        const std::int64_t played = last_write_ns_ + static_cast<std::int64_t>(latencyNs()) + kTailNs;
        const std::int64_t give_up = NowNs() + kDrainLimitNs;
        if (!waitForSilence(std::min(played, give_up))) {
            mute_requests_.fetch_add(1);
            waitForSilence(NowNs() + kSilenceWaitLimitNs);
        }
    }
    stopStream();
}

bool EmulatedPortDevice::waitForSilence(std::int64_t limit_ns) const noexcept {
    while (true) {
        const std::int64_t now = SignalSafeNowNs();
        if (now >= silent_at_dac_ns_.load(std::memory_order_acquire)) return true;
        if (now >= limit_ns || now - last_callback_ns_.load(std::memory_order_relaxed) > kDeadAfterNs)
            return false;
        SignalSafeSleep(1'000'000);
    }
}

std::string EmulatedPortDevice::startStream(const audio::Pit8254Speaker& state) {
    // A stop signal's mute that came before this stream is not this stream's to keep.
    const std::uint32_t mute_requests = mute_requests_.load();
    renderer_ = std::make_unique<audio::SpeakerRenderer>(origin_ns_, state, mute_requests);
    unmuted_for_ = mute_requests;
    callbacks_ = 0;
    was_silent_ = false;
    quiet_since_ns_ = -1;
    writes_and_rest_ = 0;
    ++streams_opened_;
    silent_at_dac_ns_ = INT64_MAX;
    last_callback_ns_ = NowNs();
    OpenedOutput opened = OpenPipeWireOutput(&EmulatedPortDevice::Render, this);
    backend_ = "PipeWire";
    if (!opened.output) {
        OpenedOutput alsa = OpenAlsaOutput(&EmulatedPortDevice::Render, this);
        if (!alsa.output) return NoOutput(opened.problem, alsa.problem);
        opened = std::move(alsa);
        backend_ = "ALSA";
    }
    output_ = std::move(opened.output);
    const auto give_up = std::chrono::steady_clock::now() + kStartTimeout;
    while (callbacks_.load() < kOpenWaitCallbacks && !output_->failed() &&
           std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(500us);
    }
    if (output_->failed()) {
        stopStream();
        return "the audio output does not play";
    }
    return {};
}

void EmulatedPortDevice::stopStream() {
    output_.reset();  // no callback runs after this
}

bool EmulatedPortDevice::running() const {
    return output_ && !output_->failed() && !resting() &&
           NowNs() - last_callback_ns_.load(std::memory_order_relaxed) < kDeadAfterNs;
}

bool EmulatedPortDevice::silent() const {
    return !renderer_ || renderer_->silent();
}

bool EmulatedPortDevice::resting() const {
    return output_ && ((writes_and_rest_.load() & kRestBit) != 0 || output_->resting());
}

void EmulatedPortDevice::reopen(const audio::Pit8254Speaker& state) {
    stopStream();
    startStream(state);  // on failure the device stays mute until the next tone tries again
}

void EmulatedPortDevice::out(std::uint16_t port, std::uint8_t value) {
    if (!audio::IsSpeakerPort(port)) {
        other_ports_.out(port, value);
        return;
    }
    const std::int64_t now = NowNs();
    // A write that opens the speaker starts a tone: the moment to bring a dead output back.
    const bool opens =
        port == kSystemControl && (model_.port61() & kSpeakerBits) == 0 && (value & kSpeakerBits) != 0;
    // A stop signal's mute lasts until the program starts a new sound: opens the gate, or programs
    // the counter (the next step of a sweep). The tone it left sounding never comes back by itself.
    const bool starts_sound = opens || port == kPitControl || port == kPitCounter2;
    // A resting output wakes for the same writes.
    if ((opens && !running()) || (starts_sound && resting())) reopen(model_);
    if (starts_sound && output_) {
        if (const std::uint32_t request = mute_requests_.load(); request != unmuted_for_) {
            renderer_->submit({now, audio::kUnmuteMark, static_cast<std::uint8_t>(request)}, model_);
            unmuted_for_ = request;
        }
    }
    model_.write(port, value, audio::TickAt(origin_ns_, now));
    last_write_ns_ = now;
    if (!output_) return;
    renderer_->submit({now, port, value}, model_);
    // The output may have let go just as this write was queued, without seeing it: then a new stream
    // starts from the model, which has.
    const bool rested = (writes_and_rest_.fetch_add(kOneWrite) & kRestBit) != 0;
    if (starts_sound && rested) reopen(model_);
}

std::uint8_t EmulatedPortDevice::in(std::uint16_t port) {
    if (!audio::IsSpeakerPort(port)) return other_ports_.in(port);
    return model_.read(port, audio::TickAt(origin_ns_, NowNs()));
}

void EmulatedPortDevice::silenceFromSignal() noexcept {
    mute_requests_.fetch_add(1);  // lock-free: the next callback fades out
    waitForSilence(SignalSafeNowNs() + kSilenceWaitLimitNs);
}

double EmulatedPortDevice::latencyNs() const {
    return renderer_ ? renderer_->latencyNs() : 0.0;
}

std::int64_t EmulatedPortDevice::lateWrites() const {
    return renderer_ ? renderer_->lateWrites() : 0;
}

std::int64_t EmulatedPortDevice::stalls() const {
    return renderer_ ? renderer_->stalls() : 0;
}

std::int64_t EmulatedPortDevice::clockJumps() const {
    return renderer_ ? renderer_->resyncs() : 0;
}

bool EmulatedPortDevice::Render(void* user, float* out, int frames, int channels, std::int64_t dac_ns,
                                std::int64_t now_ns) {
    auto* self = static_cast<EmulatedPortDevice*>(user);
    self->last_callback_ns_.store(now_ns, std::memory_order_relaxed);
    self->renderer_->render(out, frames, channels, dac_ns, now_ns, self->mute_requests_.load());
    // Silence that began in an earlier buffer has reached the DAC when that buffer's end has.
    const bool silent = self->renderer_->silent();
    if (silent && !self->was_silent_) {
        self->silent_at_dac_ns_.store(dac_ns + static_cast<std::int64_t>(frames * 1e9 / audio::kOutputRateHz),
                                      std::memory_order_release);
    } else if (!silent) {
        self->silent_at_dac_ns_.store(INT64_MAX, std::memory_order_release);
    }
    self->was_silent_ = silent;
    self->callbacks_.fetch_add(1, std::memory_order_release);
    return self->playOn(now_ns);
}

bool EmulatedPortDevice::playOn(std::int64_t now_ns) {
    // Read before the queue is looked at: a write counted after this was queued after it too.
    std::uint64_t seen = writes_and_rest_.load();
    if ((seen & kRestBit) != 0) return false;
    if (!renderer_->quiet()) {
        quiet_since_ns_ = -1;
        return true;
    }
    if (quiet_since_ns_ < 0) quiet_since_ns_ = now_ns;
    if (now_ns - quiet_since_ns_ < rest_after_ns_) return true;
    // Rests only if no write has been counted since the queue was found empty.
    return !writes_and_rest_.compare_exchange_strong(seen, seen | kRestBit);
}

}  // namespace humtone::ports
