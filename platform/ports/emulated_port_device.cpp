#include "platform/ports/emulated_port_device.h"

#include <alsa/asoundlib.h>
#include <fcntl.h>
#include <pa_linux_alsa.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <thread>

#include "platform/system/monotonic_clock.h"

namespace humtone::ports {
namespace {

using namespace std::chrono_literals;

// Two buffers: PortAudio asks ALSA for 128-frame periods and calls back every 2.7 ms, about 10 ms
// ahead of the DAC. Its default "low" latency (8.7 ms here) makes PipeWire call back in bursts of
// four buffers and doubles the latency; one buffer (3 ms) gaps more often on a busy machine.
constexpr double kSuggestedLatencySeconds = 0.005;
// Callbacks to wait for before the first write, so that the latency estimate has seen the stream's
// rhythm; and how long a stream may stay silent before it counts as dead.
constexpr std::int64_t kOpenWaitCallbacks = audio::kSettleCallbacks + 8;
constexpr auto kStartTimeout = 2s;
constexpr std::int64_t kDeadAfterNs = 250'000'000;
// The sound of the last write leaves the DAC one latency after it, plus the step's own delay.
constexpr auto kDrainLimit = 1s;

std::int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               platform::MonotonicClock::now().time_since_epoch())
        .count();
}

// ALSA, JACK and PortAudio print dozens of lines while they probe devices. Standard error points to
// /dev/null for that while, and comes back afterwards. Process-wide by nature: a line another thread
// writes meanwhile is lost too, so the quiet spells are kept short and never overlap.
class QuietStandardError {
  public:
    QuietStandardError() : lock_(Mutex()) {
        std::fflush(stderr);
        saved_ = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (saved_ >= 0 && null >= 0) ::dup2(null, STDERR_FILENO);
        if (null >= 0) ::close(null);
    }
    ~QuietStandardError() {
        std::fflush(stderr);
        if (saved_ >= 0) {
            ::dup2(saved_, STDERR_FILENO);
            ::close(saved_);
        }
    }
    QuietStandardError(const QuietStandardError&) = delete;
    QuietStandardError& operator=(const QuietStandardError&) = delete;

  private:
    static std::mutex& Mutex() {
        static std::mutex mutex;
        return mutex;
    }
    std::lock_guard<std::mutex> lock_;
    int saved_ = -1;
};

std::string PortAudioText(PaError error) {
    return Pa_GetErrorText(error);
}

}  // namespace

EmulatedPortDevice::Opened EmulatedPortDevice::Open() {
    std::unique_ptr<EmulatedPortDevice> device(new EmulatedPortDevice());
    std::string problem = device->startStream(device->model_);
    if (!problem.empty()) return {nullptr, problem};
    return {std::move(device), {}};
}

EmulatedPortDevice::EmulatedPortDevice() : origin_ns_(NowNs()) {}

EmulatedPortDevice::~EmulatedPortDevice() {
    if (stream_ != nullptr && running() && !muted_.load()) {
        // Let the last writes play out: their sound leaves the DAC one latency after them.
        const auto until = last_write_ns_ + static_cast<std::int64_t>(latencyNs()) +
                           static_cast<std::int64_t>(2 * audio::kBlepTaps * 1e9 / audio::kOutputRateHz);
        const auto give_up = NowNs() + std::chrono::nanoseconds(kDrainLimit).count();
        while (NowNs() < std::min(until, give_up) && running()) std::this_thread::sleep_for(2ms);
    }
    QuietStandardError quiet;
    stopStream();
    if (portaudio_ready_) Pa_Terminate();
}

std::string EmulatedPortDevice::startStream(const audio::Pit8254Speaker& state) {
    QuietStandardError quiet;
    if (!portaudio_ready_) {
        // PortAudio 19.6 fails an assertion, and aborts the program, while it lists ALSA's devices
        // on a system whose ALSA configuration cannot be read (a minimal root, a broken install).
        // Asking ALSA first turns that into a reason.
        if (const int error = snd_config_update(); error < 0) {
            return std::string("the ALSA sound configuration cannot be read (") + snd_strerror(error) + ")";
        }
        snd_config_t* pcm_section = nullptr;
        if (snd_config == nullptr || snd_config_search(snd_config, "pcm", &pcm_section) < 0) {
            return "the ALSA sound configuration defines no audio devices";
        }
        if (const PaError error = Pa_Initialize(); error != paNoError) {
            return "the sound library did not start (" + PortAudioText(error) + ")";
        }
        portaudio_ready_ = true;
    }
    const PaDeviceIndex device = Pa_GetDefaultOutputDevice();
    const PaDeviceInfo* info = device == paNoDevice ? nullptr : Pa_GetDeviceInfo(device);
    if (info == nullptr || info->maxOutputChannels < 1) return "no audio output device was found";

    renderer_ = std::make_unique<audio::SpeakerRenderer>(origin_ns_, state);
    callbacks_ = 0;
    PaStreamParameters parameters{};
    parameters.device = device;
    parameters.channelCount = std::min(kEmulatedChannels, info->maxOutputChannels);
    parameters.sampleFormat = paFloat32;
    parameters.suggestedLatency = kSuggestedLatencySeconds;
    PaError error = Pa_OpenStream(&stream_, nullptr, &parameters, audio::kOutputRateHz,
                                  kEmulatedFramesPerBuffer, paNoFlag, &EmulatedPortDevice::Callback, this);
    if (error != paNoError) {
        stream_ = nullptr;
        return "the audio output did not open (" + PortAudioText(error) + ")";
    }
    channels_ = parameters.channelCount;
    // A callback that waits behind busy processes misses its buffer and the sink plays a gap. Where
    // the system allows it (root, or a user with an rtprio limit), the callback thread runs SCHED_FIFO;
    // elsewhere PortAudio quietly keeps the normal policy.
    if (const PaHostApiInfo* api = Pa_GetHostApiInfo(info->hostApi); api != nullptr && api->type == paALSA) {
        PaAlsa_EnableRealtimeScheduling(stream_, 1);
    }
    if (const PaStreamInfo* stream_info = Pa_GetStreamInfo(stream_)) {
        output_latency_ns_ = stream_info->outputLatency * 1e9;
    }
    if (error = Pa_StartStream(stream_); error != paNoError) {
        Pa_CloseStream(stream_);
        stream_ = nullptr;
        return "the audio output did not start (" + PortAudioText(error) + ")";
    }
    // PortAudio's stream time is the monotonic clock on Linux; should it ever be another clock, the
    // DAC times are taken relative to the callback's own time instead.
    stream_clock_is_monotonic_ =
        std::fabs(Pa_GetStreamTime(stream_) * 1e9 - static_cast<double>(NowNs())) < 1e8;

    const auto give_up = std::chrono::steady_clock::now() + kStartTimeout;
    while (callbacks_.load() < kOpenWaitCallbacks && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(5ms);
    }
    if (callbacks_.load() == 0) {
        stopStream();
        return "the audio output does not play";
    }
    writes_lost_ = false;
    return {};
}

void EmulatedPortDevice::stopStream() {
    if (stream_ == nullptr) return;
    Pa_AbortStream(stream_);
    Pa_CloseStream(stream_);
    stream_ = nullptr;
}

bool EmulatedPortDevice::running() const {
    return stream_ != nullptr && !writes_lost_ && Pa_IsStreamActive(stream_) == 1 &&
           NowNs() - last_callback_ns_.load(std::memory_order_relaxed) < kDeadAfterNs;
}

void EmulatedPortDevice::reopen(const audio::Pit8254Speaker& state) {
    {
        QuietStandardError quiet;
        stopStream();
    }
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
    if (opens && !running()) reopen(model_);
    model_.write(port, value, audio::TickAt(origin_ns_, now));
    last_write_ns_ = now;
    if (stream_ != nullptr && !renderer_->queue().push({now, port, value})) {
        writes_lost_ = true;  // the audio side no longer knows the hardware's state: restart it
    }
}

std::uint8_t EmulatedPortDevice::in(std::uint16_t port) {
    if (!audio::IsSpeakerPort(port)) return other_ports_.in(port);
    return model_.read(port, audio::TickAt(origin_ns_, NowNs()));
}

void EmulatedPortDevice::silenceFromSignal() noexcept {
    muted_.store(true);  // lock-free: the next callback plays silence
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

int EmulatedPortDevice::Callback(const void* /*input*/, void* output, unsigned long frames,
                                 const PaStreamCallbackTimeInfo* time_info, PaStreamCallbackFlags /*flags*/,
                                 void* user) {
    auto* self = static_cast<EmulatedPortDevice*>(user);
    const std::int64_t now = NowNs();
    self->last_callback_ns_.store(now, std::memory_order_relaxed);
    self->callbacks_.fetch_add(1, std::memory_order_relaxed);
    auto* out = static_cast<float*>(output);
    const auto samples = static_cast<std::size_t>(frames) * static_cast<std::size_t>(self->channels_);
    if (self->muted_.load(std::memory_order_relaxed)) {
        std::fill(out, out + samples, 0.0f);
        return paContinue;
    }
    std::int64_t dac = now + static_cast<std::int64_t>(self->output_latency_ns_);
    if (time_info != nullptr && time_info->outputBufferDacTime > 0) {
        dac = self->stream_clock_is_monotonic_
                  ? static_cast<std::int64_t>(time_info->outputBufferDacTime * 1e9)
                  : now + static_cast<std::int64_t>(
                              (time_info->outputBufferDacTime - time_info->currentTime) * 1e9);
    }
    self->renderer_->render(out, static_cast<int>(frames), self->channels_, dac, now);
    return paContinue;
}

}  // namespace humtone::ports
