// The emulated speaker's output through ALSA's default PCM, for systems without PipeWire: PulseAudio
// through its ALSA plugin, or a bare card. The PCM is opened by name ("default"), never by probing
// devices, and a thread of our own writes a period at a time; snd_pcm_delay says when that period
// leaves the DAC. At rest the thread waits and the PCM stays open, its parameters set, so that a
// wake only prepares it and starts it with its first write.

#include <alsa/asoundlib.h>
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/emulated/sound_output/backends.h"
#include "platform/emulated/sound_output/output_support.h"

namespace humtone::ports {
namespace {

using namespace std::chrono_literals;

constexpr unsigned kLatencyUs = 10'000;  // the whole buffer: about four periods
constexpr double kNsPerFrame = 1e9 / kOutputRateHz;

// alsa-lib prints its complaints (a missing plugin, an unknown card) to standard error by default.
void Quiet(const char*, int, const char*, int, const char*, ...) {}

class AlsaOutput final : public AudioOutput {
  public:
    AlsaOutput(RenderFunction render, void* user, LostFunction lost)
        : render_(render), lost_(lost), user_(user) {}
    ~AlsaOutput() override {
        {
            const std::lock_guard lock(mutex_);
            stop_.store(true);
        }
        woken_.notify_one();
        if (thread_.joinable()) thread_.join();
        if (pcm_ != nullptr) {
            snd_pcm_drop(pcm_);
            snd_pcm_close(pcm_);
        }
    }
    AlsaOutput(const AlsaOutput&) = delete;
    AlsaOutput& operator=(const AlsaOutput&) = delete;

    int channels() const override { return kOutputChannels; }
    bool failed() const override { return failed_.load(std::memory_order_acquire); }
    std::string failure() const override { return failed() ? failure_ : std::string(); }
    bool resting() const override { return resting_.load(std::memory_order_acquire); }

    bool wake() override {
        {
            const std::lock_guard lock(mutex_);
            if (failed() || stop_.load()) return false;
            wake_ = true;
            resting_.store(false, std::memory_order_release);
        }
        woken_.notify_one();
        return true;
    }

    [[nodiscard]] std::string open() {
        snd_lib_error_set_handler(&Quiet);
        if (const int error = snd_pcm_open(&pcm_, "default", SND_PCM_STREAM_PLAYBACK, 0); error < 0) {
            pcm_ = nullptr;
            return std::string("ALSA's default device did not open (") + snd_strerror(error) + ")";
        }
        if (const int error = snd_pcm_set_params(pcm_, SND_PCM_FORMAT_FLOAT_LE, SND_PCM_ACCESS_RW_INTERLEAVED,
                                                 kOutputChannels, kOutputRateHz, 1, kLatencyUs);
            error < 0) {
            return std::string("ALSA's default device takes no 48 kHz float stream (") + snd_strerror(error) +
                   ")";
        }
        snd_pcm_uframes_t buffer_frames = 0, period_frames = 0;
        snd_pcm_get_params(pcm_, &buffer_frames, &period_frames);
        period_frames_ = static_cast<int>(
            std::max<snd_pcm_uframes_t>(std::min<snd_pcm_uframes_t>(period_frames, 1024), 32));
        buffer_frames_ = static_cast<std::int64_t>(buffer_frames);
        const BlockedSignals blocked;  // the writer thread inherits the full mask
        thread_ = std::thread([this] { run(); });
        return {};
    }

  private:
    // Writer thread: the only writer of failure_, which is read only once failed_ says it is set.
    void fail(int error) {
        failure_ = snd_strerror(error);
        failed_.store(true, std::memory_order_release);
        if (lost_ != nullptr) lost_(user_);
    }

    void run() {
        // A writer that waits behind busy processes misses its period: run SCHED_FIFO where allowed.
        sched_param param{};
        param.sched_priority = 10;
        pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
        std::vector<float> buffer(static_cast<std::size_t>(period_frames_) * kOutputChannels);
        std::int64_t written = 0;
        std::int64_t start_ns = NowNs();
        while (!stop_.load(std::memory_order_relaxed)) {
            snd_pcm_sframes_t delay = 0;
            if (snd_pcm_delay(pcm_, &delay) < 0) delay = 0;
            const std::int64_t now = NowNs();
            // A PCM that reports no delay at all has no clock of its own (below): its frames "play"
            // at the pace this thread keeps, from the start on.
            const auto dac =
                delay > 0 ? now + static_cast<std::int64_t>(static_cast<double>(delay) * kNsPerFrame)
                          : start_ns + static_cast<std::int64_t>(static_cast<double>(written) * kNsPerFrame);
            const bool more = render_(user_, buffer.data(), period_frames_, kOutputChannels, dac, now);
            const float* data = buffer.data();
            snd_pcm_sframes_t left = period_frames_;
            while (left > 0 && !stop_.load(std::memory_order_relaxed)) {
                const snd_pcm_sframes_t done =
                    snd_pcm_writei(pcm_, data, static_cast<snd_pcm_uframes_t>(left));
                if (done == -EAGAIN) continue;
                if (done < 0) {
                    // An underrun (-EPIPE) or a suspend recovers; a device that went away (-ENODEV,
                    // -EBADFD, a server that closed the connection) does not.
                    if (const int error = snd_pcm_recover(pcm_, static_cast<int>(done), 1); error < 0) {
                        fail(error);
                        return;
                    }
                    continue;
                }
                left -= done;
                data += done * kOutputChannels;
            }
            written += period_frames_;
            // A PCM that takes data without a clock of its own (a file, the null device) would be
            // written as fast as we render: keep to real time, a buffer ahead at most.
            if (delay == 0) {
                const auto ahead_ns =
                    static_cast<std::int64_t>(static_cast<double>(written - buffer_frames_) * kNsPerFrame) -
                    (NowNs() - start_ns);
                if (ahead_ns > 0) std::this_thread::sleep_for(std::chrono::nanoseconds(ahead_ns));
            }
            if (!more) {
                // What was written plays out, the device stops, and this thread waits for a wake
                // without a timer. The PCM is prepared again only then: PulseAudio's plugin keeps a
                // prepared stream uncorked, which holds the sink running.
                snd_pcm_drain(pcm_);
                {
                    std::unique_lock lock(mutex_);
                    // A wake that came during the drain has already taken the rest back.
                    if (!wake_) resting_.store(true, std::memory_order_release);
                    woken_.wait(lock, [this] { return wake_ || stop_.load(); });
                    wake_ = false;
                }
                if (stop_.load()) return;
                if (int error = snd_pcm_prepare(pcm_);
                    error < 0 && (error = snd_pcm_recover(pcm_, error, 1)) < 0) {
                    fail(error);
                    return;
                }
                written = 0;
                start_ns = NowNs();
            }
        }
    }

    RenderFunction render_;
    LostFunction lost_;
    void* user_;
    snd_pcm_t* pcm_ = nullptr;
    int period_frames_ = kOutputPeriodFrames;
    std::int64_t buffer_frames_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable woken_;
    bool wake_ = false;  // under mutex_
    std::atomic<bool> stop_{false};
    std::atomic<bool> failed_{false};
    std::string failure_;
    std::atomic<bool> resting_{false};
};

}  // namespace

OpenedOutput OpenAlsaOutput(RenderFunction render, void* user, LostFunction lost) {
    auto output = std::make_unique<AlsaOutput>(render, user, lost);
    std::string problem = output->open();
    if (!problem.empty()) return {nullptr, problem};
    return {std::move(output), {}};
}

OutputTarget AlsaTarget() {
    snd_lib_error_set_handler(&Quiet);
    snd_pcm_t* pcm = nullptr;
    if (snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) return {};
    OutputTarget target{"ALSA", "default"};
    if (snd_pcm_info_t* info = nullptr; snd_pcm_info_malloc(&info) == 0) {
        if (snd_pcm_info(pcm, info) == 0 && snd_pcm_info_get_name(info) != nullptr) {
            target.sink =
                std::string("default (") + snd_pcm_name(pcm) + ", " + snd_pcm_info_get_name(info) + ")";
        }
        snd_pcm_info_free(info);
    }
    snd_pcm_close(pcm);
    return target;
}

}  // namespace humtone::ports
