#include "platform/ports/emulated_port_device.h"

#include <time.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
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

// How long a stream may stay silent before it counts as dead.
constexpr std::int64_t kDeadAfterNs = 250'000'000;
// How long a stream the watcher opened on a server that has just come back may go without its first
// cycle. A server accepts a stream before its session manager runs; one that never links it leaves
// the stream open, silent and without an error, and a tone that needs no new write would stay
// unheard. Linked, the first cycle comes within tens of milliseconds.
constexpr std::int64_t kUnlinkedAfterNs = 1'000'000'000;
// The last write's sound: its step rings kBlepTaps samples, then a held level fades; a margin for
// the scheduler on top.
constexpr std::int64_t kTailNs =
    static_cast<std::int64_t>((audio::kBlepTaps + audio::kRestFadeSamples) * 1e9 / audio::kOutputRateHz) +
    20'000'000;
constexpr std::int64_t kDrainLimitNs = 1'000'000'000;
// A sound written before a new stream runs starts after kStartupSamples of silence, for a sink that
// may not play the stream's first milliseconds, unless its backend says the sink plays its first
// buffer whole (PipeWire's stream leaves out a first cycle whose time the sink does not fill). A
// stream woken from rest starts its sound at once, as a click wants: at a null sink its first buffer
// was heard whole and in its place each time.
constexpr double kNewStreamStartupSamples = audio::kStartupSamples;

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

void SignalSafeSleep(std::int64_t ns) noexcept {
    timespec t{ns / 1'000'000'000, ns % 1'000'000'000};
    nanosleep(&t, nullptr);
}

std::vector<EmulatedPortDevice::Backend> SoundServerBackends() {
    return {{"PipeWire", &OpenPipeWireOutput, &PipeWireListening, false, true},
            {"ALSA", &OpenAlsaOutput, &PulseListening, true, false}};
}

// The gate and the speaker data bit both open: the counter's wave reaches the speaker.
bool Sounding(const audio::Pit8254Speaker& model) {
    return (model.port61() & kSpeakerBits) == kSpeakerBits;
}

void PrintNotice(const std::string& text) {
    std::fprintf(stderr, "humtone: %s\n", text.c_str());
}

}  // namespace

EmulatedPortDevice::Opened EmulatedPortDevice::Open(std::int64_t rest_after_ns) {
    Options options;
    options.rest_after_ns = rest_after_ns;
    return Open(std::move(options));
}

EmulatedPortDevice::Opened EmulatedPortDevice::Open(Options options) {
    const bool wait = options.wait_for_output;
    const bool background = options.open_in_background;
    std::unique_ptr<EmulatedPortDevice> device(new EmulatedPortDevice(std::move(options)));
    std::string problem;
    {
        const std::lock_guard lock(device->mutex_);
        if (background && device->firstListening() >= 0) {
            // A server answers: the watcher opens the stream while the program goes on starting,
            // and writes made meanwhile wait in the renderer's queue.
            device->prepareRenderer(device->model_, false);
            device->opening_ = true;
        } else {
            problem = device->startStream(device->model_, false);
            if (!problem.empty()) {
                if (!wait) return {nullptr, problem};
                device->waiting_ = true;
            }
        }
    }
    // Signals go to the program's own threads, never to the watcher.
    const BlockedSignals blocked;
    device->watcher_ = std::thread([self = device.get()] { self->watch(); });
    return {std::move(device), problem};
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

EmulatedPortDevice::EmulatedPortDevice(Options options)
    : origin_ns_(NowNs()),
      rest_after_ns_(options.rest_after_ns),
      backends_(options.backends.empty() ? SoundServerBackends() : std::move(options.backends)),
      notice_(options.notice ? std::move(options.notice) : &PrintNotice),
      retry_every_ns_(options.retry_every_ns) {}

EmulatedPortDevice::~EmulatedPortDevice() {
    if (watcher_.joinable()) {
        {
            const std::lock_guard wake(wake_mutex_);
            stopping_ = true;
        }
        wake_.notify_one();
        watcher_.join();
    }
    // Only this thread is left to touch the output.
    if (output_ && runningLocked()) {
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

int EmulatedPortDevice::firstListening() const {
    for (std::size_t i = 0; i < backends_.size(); ++i) {
        if (backends_[i].listening && backends_[i].listening()) return static_cast<int>(i);
    }
    return -1;
}

void EmulatedPortDevice::prepareRenderer(const audio::Pit8254Speaker& state, bool waiting, bool woken) {
    // A stream opened for a new sound does not keep a stop signal's mute that came before it. One
    // that takes over a sound from a lost server does: a tone that a stop silenced while the server
    // was away must not come back with the server.
    const std::uint32_t mute_requests = waiting ? unmuted_for_ : mute_requests_.load();
    // A woken stream is the same stream on the same graph: its sounds keep the latency they had.
    const double latency_floor_ns = woken && renderer_ ? renderer_->latencyNs() : 0.0;
    renderer_ = std::make_unique<audio::SpeakerRenderer>(
        origin_ns_, state, mute_requests, woken ? 0.0 : kNewStreamStartupSamples, latency_floor_ns);
    unmuted_for_ = mute_requests;
    callbacks_ = 0;
    was_silent_ = false;
    quiet_since_ns_ = -1;
    silent_at_dac_ns_ = INT64_MAX;
    last_callback_ns_ = NowNs();
    // Last: the audio thread, which may still call back while the output goes to rest, takes the new
    // renderer only once it sees the rest bit cleared.
    writes_and_rest_ = 0;
}

std::string EmulatedPortDevice::startStream(const audio::Pit8254Speaker& state, bool waiting) {
    // While waiting, only a backend whose server is listening is worth an open (a library, threads),
    // or the one that played before when nothing cheaper can tell (ALSA on a bare card).
    std::vector<std::size_t> candidates;
    for (std::size_t i = 0; i < backends_.size(); ++i) {
        const Backend& backend = backends_[i];
        const bool worth = !waiting || (backend.listening && backend.listening()) ||
                           (backend.retry_when_lost && static_cast<int>(i) == backend_in_use_);
        if (worth) candidates.push_back(i);
    }
    if (candidates.empty()) return "no sound server runs";
    prepareRenderer(state, waiting);
    return adopt(openBackends(candidates));
}

EmulatedPortDevice::Attempt EmulatedPortDevice::openBackends(const std::vector<std::size_t>& candidates) {
    Attempt attempt;
    std::string alsa_problem;
    for (const std::size_t i : candidates) {
        const Backend& backend = backends_[i];
        // Before the open: the stream may call back before open() returns.
        starts_whole_.store(backend.starts_whole, std::memory_order_release);
        OpenedOutput opened = backend.open(&EmulatedPortDevice::Render, this, &EmulatedPortDevice::Lost);
        if (opened.output) {
            attempt.output = std::move(opened.output);
            attempt.index = static_cast<int>(i);
            return attempt;
        }
        attempt.problem += (attempt.problem.empty() ? "" : "; ") + opened.problem;
        if (backend.name == "ALSA") alsa_problem = opened.problem;
    }
    if (attempt.problem.empty()) {
        attempt.problem = "no sound server runs";
    } else if (!alsa_problem.empty() && !SoundServerListens()) {
        // Why no output opened, in a user's words: where no sound server runs, PipeWire's own reason
        // (a module of its protocol that did not load, say) only hides that plain cause.
        attempt.problem = "no sound server is running, and " + alsa_problem;
    }
    return attempt;
}

std::string EmulatedPortDevice::adopt(Attempt attempt) {
    if (!attempt.output) return attempt.problem;
    output_ = std::move(attempt.output);
    backend_ = backends_[static_cast<std::size_t>(attempt.index)].name;
    backend_in_use_ = attempt.index;
    ++streams_opened_;
    if (output_->failed()) {
        stopStream();
        return "the audio output does not play";
    }
    return {};
}

bool EmulatedPortDevice::wakeStream(const audio::Pit8254Speaker& state) {
    if (!output_ || !restingLocked() || output_->failed()) return false;
    // The audio thread leaves the renderer alone while the rest bit is set, so it can be replaced:
    // from the model as it is now, what was written during the rest is in its state.
    prepareRenderer(state, false, true);
    if (!output_->wake()) return false;
    ++streams_woken_;
    return true;
}

void EmulatedPortDevice::openInBackground() {
    std::vector<std::size_t> candidates(backends_.size());
    for (std::size_t i = 0; i < candidates.size(); ++i) candidates[i] = i;
    // Without the lock: the program's writes go on meanwhile, into the renderer's queue, and the
    // stream's first callbacks may already take them.
    Attempt attempt = openBackends(candidates);
    const std::lock_guard lock(mutex_);
    opening_ = false;
    const std::string problem = adopt(std::move(attempt));
    if (problem.empty()) return;
    // The server that answered a moment ago did not take the stream: the sound is lost, as when a
    // server goes away, and the watcher looks for one.
    notice_("Sound output is unavailable: " + problem);
    lost_ = true;
    waiting_ = true;
    countUnheard(NowNs());
}

void EmulatedPortDevice::stopStream() {
    output_.reset();  // no callback runs after this
}

bool EmulatedPortDevice::running() const {
    const std::lock_guard lock(mutex_);
    return runningLocked();
}

bool EmulatedPortDevice::runningLocked() const {
    return output_ && !output_->failed() && !restingLocked() &&
           NowNs() - last_callback_ns_.load(std::memory_order_relaxed) < kDeadAfterNs;
}

bool EmulatedPortDevice::silent() const {
    const std::lock_guard lock(mutex_);
    return !output_ || !renderer_ || renderer_->silent();
}

bool EmulatedPortDevice::resting() const {
    const std::lock_guard lock(mutex_);
    return restingLocked();
}

bool EmulatedPortDevice::restingLocked() const {
    return output_ && ((writes_and_rest_.load() & kRestBit) != 0 || output_->resting());
}

int EmulatedPortDevice::streamsOpened() const {
    const std::lock_guard lock(mutex_);
    return streams_opened_;
}

int EmulatedPortDevice::streamsWoken() const {
    const std::lock_guard lock(mutex_);
    return streams_woken_;
}

std::string EmulatedPortDevice::backend() const {
    const std::lock_guard lock(mutex_);
    return backend_;
}

bool EmulatedPortDevice::waitingForServer() const {
    const std::lock_guard lock(mutex_);
    return waiting_;
}

SoundLoss EmulatedPortDevice::soundLoss() const {
    const std::lock_guard lock(mutex_);
    SoundLoss loss{lost_, !waiting_, unheard_ns_};
    if (sounding_unheard_since_ns_ >= 0) loss.unheard_ns += NowNs() - sounding_unheard_since_ns_;
    return loss;
}

void EmulatedPortDevice::countUnheard(std::int64_t now_ns) {
    if (sounding_unheard_since_ns_ >= 0) {
        unheard_ns_ += now_ns - sounding_unheard_since_ns_;
        sounding_unheard_since_ns_ = -1;
    }
    if (waiting_ && Sounding(model_)) sounding_unheard_since_ns_ = now_ns;
}

void EmulatedPortDevice::reopen(const audio::Pit8254Speaker& state) {
    if (wakeStream(state)) return;
    stopStream();
    opened_while_waiting_ = false;
    if (!startStream(state, false).empty()) {
        // The device plays nothing until the watcher finds a server again.
        waiting_ = true;
        countUnheard(NowNs());
        poke();
    }
}

void EmulatedPortDevice::Lost(void* user) {
    static_cast<EmulatedPortDevice*>(user)->poke();
}

void EmulatedPortDevice::poke() {
    {
        const std::lock_guard wake(wake_mutex_);
        poked_ = true;
    }
    wake_.notify_one();
}

void EmulatedPortDevice::watch() {
    bool opening = false;
    {
        const std::lock_guard lock(mutex_);
        opening = opening_;
    }
    if (opening) openInBackground();
    // Whether to look again after a while (a lost output, or a stream opened on a returning server
    // that has yet to run), else only when woken. Copied out under the device's lock.
    bool waiting = false;
    {
        const std::lock_guard lock(mutex_);
        waiting = waiting_;
    }
    while (true) {
        {
            std::unique_lock wake(wake_mutex_);
            const auto woken = [this] { return stopping_ || poked_; };
            // Nothing to do while an output plays: no wake-ups until one is lost.
            if (waiting) {
                wake_.wait_for(wake, std::chrono::nanoseconds(retry_every_ns_), woken);
            } else {
                wake_.wait(wake, woken);
            }
            if (stopping_) return;
            poked_ = false;
        }
        const std::lock_guard lock(mutex_);
        if (output_ && !output_->failed() && opened_while_waiting_ && callbacks_.load() == 0 &&
            NowNs() - opened_while_waiting_ns_ > kUnlinkedAfterNs) {
            // Taken but never run: the server's session manager did not link it. Another try,
            // quietly: the loss was said already.
            stopStream();
            waiting_ = true;
            countUnheard(NowNs());
        } else if (output_ && output_->failed()) {
            // Once per loss. A stream the watcher opened and lost before it played is no new loss: its
            // server was still going down, or still starting up (a new server may drop a stream
            // that came before its session manager).
            if (!opened_while_waiting_ || callbacks_.load() > 0) {
                notice_(kLostNotice);
                lost_ = true;
            }
            stopStream();
            waiting_ = true;
            countUnheard(NowNs());
        }
        if (waiting_ && mute_requests_.load() != unmuted_for_) {
            // A stop signal silenced the speaker meanwhile: what it left sounding stays silent, and
            // the program's next sound opens a stream, as after a rest.
            waiting_ = false;
            countUnheard(NowNs());
        } else if (waiting_ && startStream(model_, true).empty()) {
            // From the model as it is now: what was written meanwhile is in its state, not in a queue.
            opened_while_waiting_ = true;
            opened_while_waiting_ns_ = NowNs();
            waiting_ = false;
            countUnheard(NowNs());
        }
        waiting = waiting_ || (opened_while_waiting_ && output_ && callbacks_.load() == 0);
    }
}

void EmulatedPortDevice::out(std::uint16_t port, std::uint8_t value) {
    if (!audio::IsSpeakerPort(port)) {
        other_ports_.out(port, value);
        return;
    }
    const std::lock_guard lock(mutex_);
    const std::int64_t now = NowNs();
    // A write that opens the speaker starts a tone: the moment to bring a dead output back.
    const bool opens =
        port == kSystemControl && (model_.port61() & kSpeakerBits) == 0 && (value & kSpeakerBits) != 0;
    // A stop signal's mute lasts until the program starts a new sound: opens the gate, or programs
    // the counter (the next step of a sweep). The tone it left sounding never comes back by itself.
    const bool starts_sound = opens || port == kPitControl || port == kPitCounter2;
    // A resting output wakes for the same writes. A lost one is the watcher's to bring back, and one
    // being opened plays what is queued meanwhile.
    if (!waiting_ && !opening_ &&
        ((opens && !runningLocked()) || (starts_sound && (!output_ || restingLocked())))) {
        reopen(model_);
    }
    if (starts_sound) {
        // Also while no output plays: the stream the watcher opens later keeps only a newer mute.
        if (const std::uint32_t request = mute_requests_.load(); request != unmuted_for_) {
            if (output_ || opening_)
                renderer_->submit({now, audio::kUnmuteMark, static_cast<std::uint8_t>(request)}, model_);
            unmuted_for_ = request;
        }
    }
    model_.write(port, value, audio::TickAt(origin_ns_, now));
    last_write_ns_ = now;
    if (waiting_) countUnheard(now);
    if (!output_ && !opening_) return;
    renderer_->submit({now, port, value}, model_);
    // The output may have let go just as this write was queued, without seeing it: then a new stream
    // starts from the model, which has.
    const bool rested = (writes_and_rest_.fetch_add(kOneWrite) & kRestBit) != 0;
    if (starts_sound && rested) reopen(model_);
}

std::uint8_t EmulatedPortDevice::in(std::uint16_t port) {
    if (!audio::IsSpeakerPort(port)) return other_ports_.in(port);
    const std::lock_guard lock(mutex_);
    return model_.read(port, audio::TickAt(origin_ns_, NowNs()));
}

void EmulatedPortDevice::silenceFromSignal() noexcept {
    mute_requests_.fetch_add(1);  // lock-free: the next callback fades out
    waitForSilence(SignalSafeNowNs() + kSilenceWaitLimitNs);
}

double EmulatedPortDevice::latencyNs() const {
    const std::lock_guard lock(mutex_);
    return renderer_ ? renderer_->latencyNs() : 0.0;
}

std::int64_t EmulatedPortDevice::lateWrites() const {
    const std::lock_guard lock(mutex_);
    return renderer_ ? renderer_->lateWrites() : 0;
}

std::int64_t EmulatedPortDevice::stalls() const {
    const std::lock_guard lock(mutex_);
    return renderer_ ? renderer_->stalls() : 0;
}

std::int64_t EmulatedPortDevice::clockJumps() const {
    const std::lock_guard lock(mutex_);
    return renderer_ ? renderer_->resyncs() : 0;
}

bool EmulatedPortDevice::Render(void* user, float* out, int frames, int channels, std::int64_t dac_ns,
                                std::int64_t now_ns) {
    auto* self = static_cast<EmulatedPortDevice*>(user);
    if ((self->writes_and_rest_.load() & kRestBit) != 0) {
        // A cycle that came while the output goes to rest: the renderer may be being replaced for a
        // wake, and the output is silent anyway.
        std::fill_n(out, static_cast<std::size_t>(frames) * static_cast<std::size_t>(channels), 0.0f);
        return false;
    }
    self->last_callback_ns_.store(now_ns, std::memory_order_relaxed);
    if (self->callbacks_.load(std::memory_order_relaxed) == 0 &&
        self->starts_whole_.load(std::memory_order_acquire)) {
        self->renderer_->dropStartup();
    }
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
