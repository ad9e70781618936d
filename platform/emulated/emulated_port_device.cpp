#include "platform/emulated/emulated_port_device.h"

#include <time.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/emulated/sound_output/audio_output.h"
#include "platform/emulated/sound_output/output_support.h"
#include "platform/emulated/sound_output_loader.h"
#include "platform/emulated/sound_servers.h"

namespace humtone::ports {
namespace {

using namespace std::chrono_literals;

static_assert(kOutputRateHz == audio::kOutputRateHz);

// How long an output the device has opened may take to its first cycle. A server accepts a stream
// before its session manager runs; one that never links it leaves the stream open, silent and without
// an error. Linked, the first cycle comes within tens of milliseconds.
constexpr std::int64_t kFirstCycleLimitNs = 1'000'000'000;
// Sound not heard without a loss the device noticed (the end of a sound that a first stream, run
// only long after it was written, had no time left to play) is said from this much on. Longer than a
// stall: a busy machine may open a stream slowly, and a tone a few cycles short is no loss worth a word.
constexpr std::int64_t kUnnoticedLossNs = 500'000'000;
// How often the watcher looks at an output that plays: often enough to notice a stall soon after
// kStalledAfterNs, a wake-up that costs nothing beside the stream's own cycles.
constexpr std::int64_t kLookEveryNs = 50'000'000;
// How long the end of a program waits for a first output that is still being opened: PipeWire's
// open gives up after 2 s, and the first cycle may take kFirstCycleLimitNs more.
constexpr std::int64_t kFirstOutputLimitNs = 4'000'000'000;
// The last write's sound: its step rings kBlepTaps samples, then a held level fades; a margin for
// the scheduler on top.
constexpr std::int64_t kTailNs =
    static_cast<std::int64_t>((audio::kBlepTaps + audio::kRestFadeSamples) * 1e9 / audio::kOutputRateHz) +
    20'000'000;
// A sound written before a new stream runs starts after kStartupSamples of silence, for a sink that
// may not play the stream's first milliseconds, unless its backend says the sink plays its first
// buffer whole (PipeWire's stream leaves out a first cycle whose time the sink does not fill). A
// stream woken from rest starts its sound at once, as a click wants: at a null sink its first buffer
// was heard whole and in its place each time.
constexpr double kNewStreamStartupSamples = audio::kStartupSamples;
constexpr double kNsPerSample = 1e9 / audio::kOutputRateHz;

// Async-signal-safe: clock_gettime and nanosleep only.
std::int64_t SignalSafeNowNs() noexcept {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

void SignalSafeSleep(std::int64_t ns) noexcept {
    timespec t{ns / 1'000'000'000, ns % 1'000'000'000};
    nanosleep(&t, nullptr);
}

// A backend's open, from the sound output module, which the first open loads (on the watcher's
// thread, where the stream opens while the program starts). A module that cannot be loaded is the
// problem of every backend alike.
template <OpenedOutput (*SoundOutputModule::*open)(RenderFunction, void*, LostFunction)>
OpenedOutput OpenFromModule(RenderFunction render, void* user, LostFunction lost) {
    const SoundOutputs& outputs = LoadedSoundOutputs();
    if (outputs.module == nullptr) return {nullptr, outputs.problem};
    return (outputs.module->*open)(render, user, lost);
}

std::vector<EmulatedPortDevice::Backend> SoundServerBackends() {
    EmulatedPortDevice::Backend pipewire;
    pipewire.name = "PipeWire";
    pipewire.open = &OpenFromModule<&SoundOutputModule::open_pipewire>;
    pipewire.listening = &PipeWireListening;
    pipewire.starts_whole = true;
    EmulatedPortDevice::Backend alsa;
    alsa.name = "ALSA";
    alsa.open = &OpenFromModule<&SoundOutputModule::open_alsa>;
    alsa.listening = &PulseListening;
    alsa.retry_when_lost = true;
    alsa.device_words = [] {
        // A server's plugin plays to that server; anything else is a card, a file or a plugin of
        // ALSA's own. (Asked once an ALSA output has opened: the module is loaded.)
        const SoundOutputModule* module = LoadedSoundOutputs().module;
        return module != nullptr && module->alsa_default_plugin() == AlsaDefaultPlugin::Other
                   ? std::string("ALSA's default device")
                   : std::string();
    };
    // Its writer calls back when a write returns, and a sound server's plugin may hold a write back
    // for a hundred milliseconds and more (measured after a server's restart), or for ever on a
    // stopped server, where the stream cannot be closed either.
    alsa.calls_every_cycle = false;
    return {std::move(pipewire), std::move(alsa)};
}

// The gate and the speaker data bit both open: the counter's wave reaches the speaker.
bool Sounding(const audio::Pit8254Speaker& model) {
    return audio::SystemControlPort(model.port61()).speakerOn();
}

void PrintNotice(const std::string& text) {
    std::fprintf(stderr, "humtone: %s\n", text.c_str());
}

// Polls `done` (which takes what locks it needs) until it holds or limit_ns has passed.
template <typename Done>
bool PollUntil(Done done, std::int64_t limit_ns) {
    while (!done()) {
        if (NowNs() >= limit_ns) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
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
            device->apply(OutputEvent::At(OutputEventKind::OpenDeferred));
        } else {
            problem = device->startStream(device->model_);
            if (!problem.empty()) {
                if (!wait) return {nullptr, problem};
                // The caller says why it is silent; the device waits for an output.
                device->apply(OutputEvent::Problem(OutputEventKind::OpenFailed, NowNs(), problem));
            } else {
                device->apply(OutputEvent::At(OutputEventKind::Adopted));
            }
        }
    }
    // Signals go to the program's own threads, never to the watcher.
    const BlockedSignals blocked;
    device->watcher_ = std::thread([self = device.get()] { self->watch(); });
    return {std::move(device), problem};
}

std::string EmulatedPortDevice::Describe() {
    const SoundOutputModule* module = LoadedSoundOutputs().module;
    if (module == nullptr) return {};
    if (const OutputTarget pipewire = module->pipewire_target(); !pipewire.server.empty()) {
        return pipewire.server + ", sink " + (pipewire.sink.empty() ? "none yet" : pipewire.sink);
    }
    const OutputTarget alsa = module->alsa_target();
    if (alsa.server.empty()) return {};
    // ALSA's default device names itself "default" whatever it is: a sound server's plugin is named
    // by the server, with the sink it plays to.
    switch (module->alsa_default_plugin()) {
        case AlsaDefaultPlugin::PulseAudio:
            if (const OutputTarget pulse = module->pulse_target(); !pulse.server.empty()) {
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
      unavailable_(std::move(options.unavailable)),
      retry_every_ns_(options.retry_every_ns),
      lifecycle_(OutputTimes{options.retry_every_ns, kProvenAfterNs, kLookEveryNs}) {}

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
        if (now >= limit_ns || now - last_callback_ns_.load(std::memory_order_relaxed) > kStalledAfterNs)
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
    // What the renderer being replaced handed to the sink is final: its output has stopped or rests.
    if (renderer_) heard_samples_ += renderer_->soundingSamples();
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
    first_callback_ns_ = 0;
    was_silent_ = false;
    quiet_since_ns_ = -1;
    silent_at_dac_ns_ = INT64_MAX;
    last_callback_ns_ = NowNs();
    // Last: the audio thread, which may still call back while the output goes to rest, takes the new
    // renderer only once it sees the rest bit cleared.
    writes_and_rest_ = 0;
}

std::string EmulatedPortDevice::startStream(const audio::Pit8254Speaker& state) {
    std::vector<std::size_t> candidates(backends_.size());
    for (std::size_t i = 0; i < candidates.size(); ++i) candidates[i] = i;
    prepareRenderer(state, false);
    adopted_.store(true, std::memory_order_release);
    return adopt(openBackends(candidates));
}

EmulatedPortDevice::Attempt EmulatedPortDevice::openBackends(const std::vector<std::size_t>& candidates) {
    Attempt attempt;
    std::string alsa_problem;
    std::string last_problem;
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
        // Backends that failed alike (the module that holds them all could not be loaded) say it once.
        if (opened.problem != last_problem)
            attempt.problem += (attempt.problem.empty() ? "" : "; ") + opened.problem;
        last_problem = opened.problem;
        if (backend.name == "ALSA") alsa_problem = opened.problem;
        // A server that takes connections and never answers would keep the next backend's open
        // waiting on it too, and with no time limit (ALSA's pulse plugin): its cause is the cause.
        if (opened.unanswered) return attempt;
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
    const Backend& backend = backends_[static_cast<std::size_t>(attempt.index)];
    backend_ = backend.name;
    device_words_ = backend.device_words ? backend.device_words() : std::string();
    backend_in_use_ = attempt.index;
    ++streams_opened_;
    if (output_->failed()) {
        const std::string problem = unavailableProblem(failureProblem());
        stopStream();
        return problem;
    }
    return {};
}

std::string EmulatedPortDevice::failureProblem() const {
    const std::string cause = output_->failure();
    const std::string why = cause.empty() ? std::string() : " (" + cause + ")";
    return device_words_.empty() ? "the sound server closed the stream" + why
                                 : device_words_ + " failed" + why;
}

std::string EmulatedPortDevice::unavailableProblem(const std::string& problem) const {
    // Where no sound server stands behind the device, and none listens, that is the first thing a
    // user should know.
    return !device_words_.empty() && !SoundServerListens() ? "no sound server is running, and " + problem
                                                           : problem;
}

bool EmulatedPortDevice::wakeStream(const audio::Pit8254Speaker& state) {
    if (!output_ || !restingLocked() || output_->failed()) return false;
    // The audio thread leaves the renderer alone while the rest bit is set, so it can be replaced:
    // from the model as it is now, what was written during the rest is in its state.
    prepareRenderer(state, false, true);
    if (!output_->wake()) return false;
    apply(OutputEvent::At(OutputEventKind::Woken));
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
    const std::string problem = adopt(std::move(attempt));
    if (problem.empty()) {
        apply(OutputEvent::At(OutputEventKind::Adopted));
        return;
    }
    apply(OutputEvent::Problem(OutputEventKind::BackgroundOpenFailed, NowNs(), problem));
}

void EmulatedPortDevice::openWhileWaiting() {
    // While waiting, only a backend whose server is listening is worth an open (a library, threads),
    // or the one that played before when nothing cheaper can tell (ALSA on a bare card).
    int in_use = -1;
    {
        const std::lock_guard lock(mutex_);
        in_use = backend_in_use_;
    }
    std::vector<std::size_t> candidates;
    for (std::size_t i = 0; i < backends_.size(); ++i) {
        const Backend& backend = backends_[i];
        if ((backend.listening && backend.listening()) ||
            (backend.retry_when_lost && static_cast<int>(i) == in_use)) {
            candidates.push_back(i);
        }
    }
    if (candidates.empty()) {
        // No server: a look at its socket costs nothing, so the next one comes as soon as ever.
        const std::lock_guard lock(mutex_);
        apply(OutputEvent::At(OutputEventKind::LookFailed, NowNs()));
        return;
    }
    // Until the output is adopted its callbacks play silence: it takes the model as it is then.
    adopted_.store(false, std::memory_order_release);
    Attempt attempt = openBackends(candidates);
    const std::lock_guard lock(mutex_);
    if (attempt.output) {
        // From the model as it is now: what was written meanwhile is in its state, not in a queue.
        prepareRenderer(model_, true);
        if (adopt(std::move(attempt)).empty()) {
            adopted_.store(true, std::memory_order_release);
            apply(OutputEvent::At(OutputEventKind::Adopted));
            return;
        }
    }
    apply(OutputEvent::At(OutputEventKind::LookFailed, NowNs()));
}

bool EmulatedPortDevice::blindLocked() const {
    if (backend_in_use_ < 0) return false;
    const Backend& backend = backends_[static_cast<std::size_t>(backend_in_use_)];
    return !(backend.listening && backend.listening());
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
           NowNs() - last_callback_ns_.load(std::memory_order_relaxed) < kStalledAfterNs;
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
    return lifecycle_.state() == OutputState::Waiting;
}

bool EmulatedPortDevice::proven(std::int64_t limit_ns, std::string* problem) const {
    const std::int64_t give_up = NowNs() + limit_ns;
    bool works = false;
    PollUntil(
        [&] {
            const std::lock_guard lock(mutex_);
            works = lifecycle_.everProven();
            if (!works && lifecycle_.unavailableSaid() && problem != nullptr) *problem = lifecycle_.problem();
            return works || lifecycle_.unavailableSaid();
        },
        give_up);
    if (!works && problem != nullptr && problem->empty()) *problem = "the sound output did not start playing";
    return works;
}

SoundLoss EmulatedPortDevice::soundLoss() const {
    // A first output still being opened, or not yet running: its verdict comes first (an unavailable
    // one may end the program).
    PollUntil(
        [this] {
            const std::lock_guard lock(mutex_);
            const OutputState state = lifecycle_.state();
            return lifecycle_.everProven() || lifecycle_.unavailableSaid() || state == OutputState::Waiting ||
                   (state != OutputState::Opening && (!output_ || callbacks_.load() > 0 || restingLocked()));
        },
        NowNs() + kFirstOutputLimitNs);
    std::int64_t played_by = 0;
    {
        const std::lock_guard lock(mutex_);
        if (runningLocked()) {
            played_by = std::min(last_write_ns_ + static_cast<std::int64_t>(renderer_->latencyNs()) + kTailNs,
                                 NowNs() + kDrainLimitNs);
        }
    }
    // What was written plays out, so that the sound handed to the sink is counted to its end.
    if (played_by != 0) waitForSilence(played_by);
    // An output that failed meanwhile (a device fails at its first writes) is the watcher's to say,
    // at once: as a loss, or as no output at all (which may end the program).
    PollUntil(
        [this] {
            const std::lock_guard lock(mutex_);
            return !output_ || !output_->failed();
        },
        NowNs() + kDrainLimitNs);
    const std::lock_guard lock(mutex_);
    std::int64_t sounded = sounding_ns_;
    if (sounding_since_ns_ >= 0) sounded += NowNs() - sounding_since_ns_;
    const std::int64_t heard_samples = heard_samples_ + (renderer_ ? renderer_->soundingSamples() : 0);
    const auto heard = static_cast<std::int64_t>(static_cast<double>(heard_samples) * kNsPerSample);
    const std::int64_t unheard = std::max<std::int64_t>(0, sounded - heard);
    // After an unavailable first output, that was the story told.
    if (!lifecycle_.lost() && (lifecycle_.unavailableSaid() || unheard < kUnnoticedLossNs)) return {};
    SoundLoss loss;
    loss.happened = true;
    // An output that has run since: one that is open but has yet to play does not count.
    loss.came_back = lifecycle_.state() != OutputState::Waiting && output_ != nullptr &&
                     (callbacks_.load() > 0 || restingLocked());
    loss.unheard_ns = unheard;
    loss.what = lifecycle_.lost()       ? loss_words_
                : device_words_.empty() ? std::string("the sound server went away")
                                        : device_words_ + " failed";
    return loss;
}

bool EmulatedPortDevice::soundingLocked() const {
    return Sounding(model_) && lifecycle_.state() != OutputState::Silenced;
}

void EmulatedPortDevice::noteSounding(bool was_sounding, std::int64_t now_ns) {
    const bool sounding = soundingLocked();
    if (sounding == was_sounding) return;
    if (sounding) {
        sounding_since_ns_ = now_ns;
    } else if (sounding_since_ns_ >= 0) {
        sounding_ns_ += now_ns - sounding_since_ns_;
        sounding_since_ns_ = -1;
    }
}

void EmulatedPortDevice::reopen(const audio::Pit8254Speaker& state) {
    // A failed output is the watcher's to drop and to say; the model has the sound meanwhile.
    if (output_ && output_->failed()) {
        poke();
        return;
    }
    if (!wakeStream(state)) {
        stopStream();
        if (startStream(state).empty()) {
            apply(OutputEvent::At(OutputEventKind::Adopted));
        } else {
            // The device plays nothing until the watcher finds a server again.
            apply(OutputEvent::At(OutputEventKind::ReopenFailed, NowNs()));
        }
    }
    // The watcher keeps an eye on the output from its first cycle on.
    poke();
}

OutputStep EmulatedPortDevice::apply(OutputEvent event) {
    OutputStep step = Step(lifecycle_, event);
    lifecycle_ = step.next;
    if (step.say == OutputSay::Unavailable) sayUnavailable(lifecycle_.problem());
    return step;
}

void EmulatedPortDevice::sayUnavailable(const std::string& problem) {
    if (unavailable_) {
        unavailable_(problem);
    } else {
        notice_("Sound output is unavailable: " + problem);
    }
}

void EmulatedPortDevice::dropOutput(std::int64_t now_ns, const std::string& problem) {
    const std::string words = device_words_;
    const std::string unavailable = unavailableProblem(problem);
    stopStream();
    // What the stream had handed over when it was last seen alive is what its sink played; the
    // buffers still on their way then were lost with it.
    if (renderer_) heard_samples_ += renderer_->soundingSamplesAt(last_callback_ns_.load());
    renderer_.reset();
    // Only an output that failed before it was proven asks its backend (a look at a socket).
    const bool blind = lifecycle_.state() != OutputState::Playing && blindLocked();
    const OutputStep step = apply(OutputEvent::Problem(OutputEventKind::Failed, now_ns, unavailable, blind));
    if (step.say != OutputSay::Lost) return;
    loss_words_ = words.empty() ? "the sound server went away" : words + " failed";
    notice_(words.empty() ? std::string(kLostNotice) : problem + "; trying it again");
}

void EmulatedPortDevice::checkOutput(std::int64_t now_ns) {
    if (!output_) return;
    const std::int64_t calls = callbacks_.load(std::memory_order_acquire);
    std::string problem;
    if (output_->failed()) {
        problem = failureProblem();
    } else if (adopted_.load(std::memory_order_acquire) && !restingLocked()) {
        // A new stream may wait for its session manager before its first cycle; a stream that has
        // played, or was woken on a graph it played on, is driven every cycle while it plays, where
        // its backend's callbacks keep to the graph's cycles.
        const bool first = calls == 0 && !lifecycle_.woken();
        const bool cycles = backends_[static_cast<std::size_t>(backend_in_use_)].calls_every_cycle;
        if ((first || cycles) && now_ns - last_callback_ns_.load(std::memory_order_relaxed) >
                                     (first ? kFirstCycleLimitNs : kStalledAfterNs)) {
            problem = !device_words_.empty() ? device_words_ + " stopped playing"
                      : calls == 0           ? "the sound server took the stream and does not run it"
                                             : "the sound server stopped running the stream";
        }
    }
    if (!problem.empty()) {
        dropOutput(now_ns, problem);
        return;
    }
    if (calls == 0) return;
    const std::int64_t first_callback = first_callback_ns_.load(std::memory_order_acquire);
    apply(OutputEvent::Played(now_ns, first_callback != 0 ? now_ns - first_callback : -1));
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
        opening = lifecycle_.state() == OutputState::Opening;
    }
    if (opening) openInBackground();
    while (true) {
        // How long until the next look, copied out under the device's lock; -1: only when woken.
        std::int64_t wait_ns = -1;
        {
            const std::lock_guard lock(mutex_);
            wait_ns = lifecycle_.watchWaitNs(NowNs(), output_ && !restingLocked());
        }
        if (!sleepUntilWoken(wait_ns)) return;
        if (lookAtOutput()) openWhileWaiting();
    }
}

bool EmulatedPortDevice::sleepUntilWoken(std::int64_t wait_ns) {
    std::unique_lock wake(wake_mutex_);
    const auto woken = [this] { return stopping_ || poked_; };
    if (wait_ns >= 0) {
        wake_.wait_for(wake, std::chrono::nanoseconds(wait_ns), woken);
    } else {
        wake_.wait(wake, woken);
    }
    if (stopping_) return false;
    poked_ = false;
    return true;
}

bool EmulatedPortDevice::lookAtOutput() {
    const std::lock_guard lock(mutex_);
    const std::int64_t now = NowNs();
    checkOutput(now);
    if (lifecycle_.state() == OutputState::Waiting && mute_requests_.load() != unmuted_for_) {
        // A stop signal silenced the speaker meanwhile: what it left sounding stays silent.
        const bool was_sounding = soundingLocked();
        apply(OutputEvent::At(OutputEventKind::SilencedWhileWaiting, now));
        noteSounding(was_sounding, now);
        return false;
    }
    return lifecycle_.lookDue(now);
}

void EmulatedPortDevice::out(std::uint16_t port, std::uint8_t value) {
    if (!audio::IsSpeakerPort(port)) {
        other_ports_.out(port, value);
        return;
    }
    const std::lock_guard lock(mutex_);
    const std::int64_t now = NowNs();
    // A write that opens the speaker starts a tone; with the counter's writes (the next step of a
    // sweep) it starts a sound.
    const bool opens = port == kSystemControl &&
                       audio::SystemControlPort(model_.port61()).speakerBitsClear() &&
                       !audio::SystemControlPort(value).speakerBitsClear();
    const bool starts_sound = opens || port == kPitControl || port == kPitCounter2;
    // Before the sound starts: a sound that a stop silenced while no output played was not heard.
    const bool was_sounding = soundingLocked();
    if (starts_sound) {
        // A resting output wakes for such a write; with no output since a stop signal silenced a
        // sound while the server was away, the watcher looks for one at once.
        const OutputStep step = apply(OutputEvent::Sound(now, restingLocked()));
        if (step.action == OutputAction::LookNow) poke();
        if (step.action == OutputAction::Reopen) reopen(model_);
        // A stop signal's mute lasts until the program starts a new sound; the tone it left sounding
        // never comes back by itself. Also while no output plays: the stream the watcher opens later
        // keeps only a newer mute.
        if (const std::uint32_t request = mute_requests_.load(); request != unmuted_for_) {
            if (output_ || lifecycle_.state() == OutputState::Opening)
                renderer_->submit({now, audio::kUnmuteMark, static_cast<std::uint8_t>(request)}, model_);
            unmuted_for_ = request;
        }
    }
    model_.write(port, value, audio::TickAt(origin_ns_, now));
    last_write_ns_ = now;
    noteSounding(was_sounding, now);
    if (!output_ && lifecycle_.state() != OutputState::Opening) return;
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
    const auto samples = static_cast<std::size_t>(frames) * static_cast<std::size_t>(channels);
    if (!self->adopted_.load(std::memory_order_acquire)) {
        // An output the watcher is still opening: its renderer comes with its adoption.
        std::fill_n(out, samples, 0.0f);
        return true;
    }
    if ((self->writes_and_rest_.load() & kRestBit) != 0) {
        // A cycle that came while the output goes to rest: the renderer may be being replaced for a
        // wake, and the output is silent anyway.
        std::fill_n(out, samples, 0.0f);
        return false;
    }
    self->last_callback_ns_.store(now_ns, std::memory_order_relaxed);
    if (self->callbacks_.load(std::memory_order_relaxed) == 0) {
        self->first_callback_ns_.store(now_ns, std::memory_order_release);
        if (self->starts_whole_.load(std::memory_order_acquire)) self->renderer_->dropStartup();
    }
    self->renderer_->render(out, frames, channels, dac_ns, now_ns, self->mute_requests_.load());
    // Silence that began in an earlier buffer has reached the DAC when that buffer's end has.
    const bool silent = self->renderer_->silent();
    if (silent && !self->was_silent_) {
        self->silent_at_dac_ns_.store(dac_ns + static_cast<std::int64_t>(frames * kNsPerSample),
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
