// The emulated speaker's output through PipeWire's own stream API. The stream's process callback runs
// on PipeWire's data thread once per graph cycle (kOutputPeriodFrames asked for), and the graph clock
// (pw_stream_get_time_n) says when the buffer reaches the device, without jitter of our own.

#include <pipewire/extensions/metadata.h>
#include <pipewire/impl-module.h>
#include <pipewire/pipewire.h>
#include <pthread.h>
#include <sched.h>
#include <spa/node/io.h>
#include <spa/param/audio/format-utils.h>
#include <spa/pod/builder.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/emulated/sound_output/backends.h"
#include "platform/emulated/sound_output/output_support.h"

namespace humtone::ports {
namespace {

using namespace std::chrono_literals;

// How long open() waits for the server to make the stream a node of its graph.
constexpr auto kStartTimeout = 2s;
// The SCHED_FIFO priority our data thread takes where we may raise it ourselves: below the server's
// own data thread (88), which drives the graph that calls us.
constexpr int kRealtimePriority = 80;

// pw_init once per process; PipeWire's own log stays off the terminal unless PIPEWIRE_DEBUG asks.
void InitOnce() {
    static const bool done = [] {
        pw_init(nullptr, nullptr);
        if (std::getenv("PIPEWIRE_DEBUG") == nullptr) pw_log_set_level(SPA_LOG_LEVEL_NONE);
        return true;
    }();
    (void)done;
}

class PipeWireOutput final : public AudioOutput {
  public:
    static constexpr std::uint32_t kStride = sizeof(float) * kOutputChannels;

    PipeWireOutput(RenderFunction render, void* user, LostFunction lost)
        : render_(render), lost_(lost), user_(user) {}
    ~PipeWireOutput() override {
        // Destroying the stream takes it off the data thread at once: no callback runs afterwards.
        if (loop_ != nullptr) {
            pw_thread_loop_lock(loop_);
            // Our own disconnection is no lost server.
            if (core_ != nullptr) spa_hook_remove(&core_listener_);
            if (stream_ != nullptr) {
                spa_hook_remove(&listener_);
                pw_stream_destroy(stream_);
                stream_ = nullptr;  // a rest the data thread asked for, still queued, finds nothing to do
            }
            pw_thread_loop_unlock(loop_);
        }
        if (loop_ != nullptr) pw_thread_loop_stop(loop_);
        if (core_ != nullptr) pw_core_disconnect(core_);
        if (context_ != nullptr) pw_context_destroy(context_);
        if (loop_ != nullptr) pw_thread_loop_destroy(loop_);
    }
    PipeWireOutput(const PipeWireOutput&) = delete;
    PipeWireOutput& operator=(const PipeWireOutput&) = delete;

    int channels() const override { return kOutputChannels; }
    bool failed() const override { return failed_.load(std::memory_order_acquire); }
    std::string failure() const override { return failed() ? failure_ : std::string(); }
    bool resting() const override { return resting_.load(std::memory_order_acquire); }
    // open() gave up waiting for the server's first answer.
    bool unanswered() const { return unanswered_; }

    bool wake() override {
        if (loop_ == nullptr || failed()) return false;
        pw_thread_loop_lock(loop_);
        bool woken = false;
        if (stream_ != nullptr && !failed()) {
            // A rest asked for before this wake, still queued on the loop, finds a newer epoch and
            // leaves the stream alone.
            epoch_.fetch_add(1, std::memory_order_acq_rel);
            resting_.store(false, std::memory_order_release);
            // The node joins the graph again, linked and negotiated as it was: its next cycle calls back.
            woken = pw_stream_set_active(stream_, true) == 0;
        }
        pw_thread_loop_unlock(loop_);
        return woken;
    }

    // Whatever an open that fails leaves half made, the destructor takes down: the one way out.
    [[nodiscard]] std::string open() {
        InitOnce();
        const BlockedSignals blocked;  // PipeWire's threads inherit the mask: signals go elsewhere
        loop_ = pw_thread_loop_new("humtone-audio", nullptr);
        if (loop_ == nullptr) return "the PipeWire loop did not start";
        // Only what a playback stream needs, instead of the client configuration's modules (device
        // and session management, metadata): loading those took most of the time to open.
        context_ = pw_context_new(pw_thread_loop_get_loop(loop_),
                                  pw_properties_new(PW_KEY_CONFIG_NAME, "null", nullptr), 0);
        if (context_ == nullptr) return "the PipeWire context did not start";
        pw_context_add_spa_lib(context_, "audio.convert.*", "audioconvert/libspa-audioconvert");
        pw_context_add_spa_lib(context_, "support.*", "support/libspa-support");
        for (const char* module : {"libpipewire-module-protocol-native", "libpipewire-module-client-node",
                                   "libpipewire-module-adapter"}) {
            if (pw_context_load_module(context_, module, nullptr, nullptr) == nullptr) {
                return std::string("PipeWire's ") + module + " did not load";
            }
        }
        if (pw_thread_loop_start(loop_) < 0) return "the PipeWire loop did not start";
        pw_thread_loop_lock(loop_);
        std::string problem = connect();
        if (problem.empty()) waitForServer();
        pw_thread_loop_unlock(loop_);
        if (!problem.empty()) return problem;
        if (ready_.load()) return {};
        if (failed()) return "the PipeWire server closed the stream (" + failure() + ")";
        // Connected, yet no word about the stream: a server stopped (SIGSTOP) or hung takes the
        // connection into its socket's queue and never reads it.
        unanswered_ = true;
        return "the PipeWire server does not answer";
    }

  private:
    // With the loop locked: until the server has made the stream a node of its graph (paused until
    // the session manager links it to the sink: it will play, its first callbacks a few milliseconds
    // later), or has refused it, or kStartTimeout has passed. The stream's and the core's events,
    // on the loop's thread, signal each change of ready_ and failed_.
    void waitForServer() {
        timespec deadline{};
        pw_thread_loop_get_time(loop_, &deadline, std::chrono::nanoseconds(kStartTimeout).count());
        while (!ready_.load() && !failed()) {
            if (pw_thread_loop_timed_wait_full(loop_, &deadline) != 0) break;  // -ETIMEDOUT
        }
    }

    [[nodiscard]] std::string connect() {
        core_ = pw_context_connect(context_, nullptr, 0);
        if (core_ == nullptr) return "no PipeWire server runs";
        // A server that dies closes the connection: the core reports it before the stream does.
        static const pw_core_events core_events = [] {
            pw_core_events e{};
            e.version = PW_VERSION_CORE_EVENTS;
            e.error = &PipeWireOutput::OnCoreError;
            return e;
        }();
        pw_core_add_listener(core_, &core_listener_, &core_events, this);
        pw_properties* props =
            pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Playback",
                              PW_KEY_MEDIA_ROLE, "Music", PW_KEY_APP_NAME, "Humtone", PW_KEY_NODE_NAME,
                              "humtone", PW_KEY_NODE_DESCRIPTION, "Emulated PC speaker", nullptr);
        pw_properties_setf(props, PW_KEY_NODE_LATENCY, "%d/%d", kOutputPeriodFrames, kOutputRateHz);
        pw_properties_setf(props, PW_KEY_NODE_RATE, "1/%d", kOutputRateHz);
        stream_ = pw_stream_new(core_, "Emulated PC speaker", props);
        if (stream_ == nullptr) return "the PipeWire stream did not open";
        static const pw_stream_events events = [] {
            pw_stream_events e{};
            e.version = PW_VERSION_STREAM_EVENTS;
            e.state_changed = &PipeWireOutput::OnStateChanged;
            e.process = &PipeWireOutput::OnProcess;
            e.io_changed = &PipeWireOutput::OnIoChanged;
            return e;
        }();
        pw_stream_add_listener(stream_, &listener_, &events, this);

        std::uint8_t pod_buffer[1024];
        spa_pod_builder builder{};
        spa_pod_builder_init(&builder, pod_buffer, sizeof pod_buffer);
        spa_audio_info_raw info{};
        info.format = SPA_AUDIO_FORMAT_F32;
        info.rate = kOutputRateHz;
        info.channels = kOutputChannels;
        info.position[0] = SPA_AUDIO_CHANNEL_FL;
        info.position[1] = SPA_AUDIO_CHANNEL_FR;
        const spa_pod* params[1] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info)};
        const auto flags = static_cast<pw_stream_flags>(
            PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS | PW_STREAM_FLAG_RT_PROCESS);
        if (pw_stream_connect(stream_, PW_DIRECTION_OUTPUT, PW_ID_ANY, flags, params, 1) < 0) {
            return "the PipeWire stream did not connect";
        }
        return {};
    }

    // On the loop's thread, as the stream's events are: the only writer of failure_, which is read
    // only once failed_ says it is set.
    void lose(const std::string& why) {
        if (failed_.load(std::memory_order_relaxed)) return;
        failure_ = why;
        failed_.store(true, std::memory_order_release);
        if (lost_ != nullptr) lost_(user_);
        pw_thread_loop_signal(loop_, false);  // an open() waiting for the server has its answer
    }

    static void OnCoreError(void* data, std::uint32_t id, int /*seq*/, int res, const char* /*message*/) {
        // The connection itself broke (-EPIPE): the server is gone. Errors about single objects are
        // the stream's to report, through its state.
        if (id == PW_ID_CORE && res == -EPIPE) static_cast<PipeWireOutput*>(data)->lose("connection closed");
    }

    static void OnStateChanged(void* data, pw_stream_state /*old*/, pw_stream_state state,
                               const char* error) {
        auto* self = static_cast<PipeWireOutput*>(data);
        if (state == PW_STREAM_STATE_ERROR || state == PW_STREAM_STATE_UNCONNECTED) {
            self->lose(error != nullptr && *error != '\0' ? error : "stream disconnected");
        } else if (state == PW_STREAM_STATE_PAUSED || state == PW_STREAM_STATE_STREAMING) {
            self->ready_.store(true);
            pw_thread_loop_signal(self->loop_, false);
        }
    }

    // The graph's position, where the current cycle's length is: the stream is told of it (and of
    // its going) before a cycle uses it.
    static void OnIoChanged(void* data, std::uint32_t id, void* area, std::uint32_t size) {
        if (id != SPA_IO_Position) return;
        auto* position = size >= sizeof(spa_io_position) ? static_cast<spa_io_position*>(area) : nullptr;
        static_cast<PipeWireOutput*>(data)->position_.store(position, std::memory_order_release);
    }

    // The first cycle after the stream joins the graph (opened or woken) may still run at the graph's
    // old quantum while it asks us only for a buffer of our own: the sink then has a hole after our
    // buffer, and the clock a jump of the hole's length. Measured at a null sink, a sound begun in that
    // cycle lost as much of its start as the hole was long (10.7 ms against a 21.3 ms quantum, 32 ms
    // against 42.7 ms). Such a cycle plays silence and the renderer starts with the next, whose clock
    // runs on. A cycle no longer than our buffer has no hole, and is rendered.
    bool cycleHasHole(std::uint32_t frames) const {
        const spa_io_position* position = position_.load(std::memory_order_acquire);
        if (position == nullptr) return false;
        // The cycle's quantum is already ours; only the driver's next wake-up shows the old length.
        const spa_io_clock& clock = position->clock;
        if (clock.next_nsec <= clock.nsec) return false;
        const double cycle_ns = static_cast<double>(clock.next_nsec - clock.nsec);
        const double buffer_ns = static_cast<double>(frames) * 1e9 / kOutputRateHz;
        return cycle_ns > buffer_ns * 1.25;  // a resampler's buffer is a few frames off the cycle's length
    }

    // Data thread, once: the data thread must not wait behind busy processes, or the sink plays a
    // gap. PipeWire raises it through RTKit where that runs; elsewhere, where the system allows it
    // (root, or a user with an rtprio limit), SCHED_FIFO just below the server's own threads.
    void raisePriorityOnce() {
        if (realtime_tried_) return;
        realtime_tried_ = true;
        int policy = SCHED_OTHER;
        sched_param param{};
        if (pthread_getschedparam(pthread_self(), &policy, &param) == 0 && policy == SCHED_OTHER) {
            param.sched_priority = kRealtimePriority;
            pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
        }
    }

    // When this cycle's buffer reaches the device: the cycle's start on the graph clock, plus the way
    // to the device and what the resampler holds; without the graph's word, a buffer after now.
    std::int64_t dacTime(std::int64_t now, std::uint32_t frames) const {
        pw_time time{};
        if (pw_stream_get_time_n(stream_, &time, sizeof time) == 0 && time.now != 0 && time.rate.denom != 0) {
            const double delay_ns = static_cast<double>(time.delay) * 1e9 * time.rate.num / time.rate.denom;
            return time.now + static_cast<std::int64_t>(delay_ns + static_cast<double>(time.buffered) * 1e9 /
                                                                       kOutputRateHz);
        }
        return now + static_cast<std::int64_t>(frames) * 1'000'000'000 / kOutputRateHz;
    }

    // What a cycle put in its buffer.
    struct Filled {
        bool rendered = false;  // by the render function (otherwise silence, or nothing)
        bool more = true;       // the render function's answer: false once the output may rest
    };

    // Fills `frames` frames at `out` for the cycle of `epoch`: silence for a first cycle with a hole,
    // the render function's sound otherwise.
    Filled fill(float* out, std::uint32_t frames, std::uint32_t epoch) {
        const std::int64_t now = NowNs();
        const std::int64_t dac = dacTime(now, frames);
        if (first_cycle_of_ != epoch) {
            first_cycle_of_ = epoch;
            if (cycleHasHole(frames)) {
                std::memset(out, 0, static_cast<std::size_t>(frames) * kStride);
                return {};
            }
        }
        return {true, render_(user_, out, static_cast<int>(frames), kOutputChannels, dac, now)};
    }

    // As PipeWire's own audio source does it: dequeue, fill, set the chunk, queue.
    static void OnProcess(void* data) {
        auto* self = static_cast<PipeWireOutput*>(data);
        // Read before the render function runs: a wake after this is newer than what it says.
        const std::uint32_t epoch = self->epoch_.load(std::memory_order_acquire);
        self->raisePriorityOnce();
        pw_buffer* buffer = pw_stream_dequeue_buffer(self->stream_);
        if (buffer == nullptr) return;
        spa_data& plane = buffer->buffer->datas[0];
        Filled filled;
        if (plane.data != nullptr && plane.chunk != nullptr) {
            std::uint32_t frames = plane.maxsize / kStride;
            if (buffer->requested != 0)
                frames = std::min<std::uint32_t>(frames, static_cast<std::uint32_t>(buffer->requested));
            filled = self->fill(static_cast<float*>(plane.data), frames, epoch);
            plane.chunk->offset = 0;
            plane.chunk->stride = kStride;
            plane.chunk->size = frames * kStride;
        }
        pw_stream_queue_buffer(self->stream_, buffer);
        if (!filled.rendered) return;
        self->callbacks_.fetch_add(1, std::memory_order_relaxed);
        if (!filled.more && self->rest_asked_for_ != epoch) {
            // Deactivating a stream is not for the real-time thread: the loop's own thread does it.
            self->rest_asked_for_ = epoch;
            pw_loop_invoke(pw_thread_loop_get_loop(self->loop_), &PipeWireOutput::Rest, 0, &epoch,
                           sizeof epoch, false, self);
        }
    }

    // On the loop's thread, which holds the loop's lock while it runs this. data: the epoch of the
    // cycle that asked.
    static int Rest(spa_loop* /*loop*/, bool /*async*/, std::uint32_t /*seq*/, const void* data,
                    std::size_t /*size*/, void* user) {
        auto* self = static_cast<PipeWireOutput*>(user);
        if (self->stream_ == nullptr) return 0;
        std::uint32_t epoch = 0;
        std::memcpy(&epoch, data, sizeof epoch);
        if (epoch != self->epoch_.load(std::memory_order_acquire)) return 0;  // woken since
        // An inactive stream leaves the graph: no more cycles wake this process for it.
        pw_stream_set_active(self->stream_, false);
        self->resting_.store(true, std::memory_order_release);
        return 0;
    }

    RenderFunction render_;
    LostFunction lost_;
    void* user_;
    pw_thread_loop* loop_ = nullptr;
    pw_context* context_ = nullptr;
    pw_core* core_ = nullptr;
    pw_stream* stream_ = nullptr;
    spa_hook listener_{};
    spa_hook core_listener_{};
    std::atomic<bool> failed_{false};
    std::string failure_;
    bool unanswered_ = false;
    std::atomic<int> callbacks_{0};
    std::atomic<bool> ready_{false};
    std::atomic<bool> resting_{false};
    // Raised by each wake, under the loop's lock.
    std::atomic<std::uint32_t> epoch_{0};
    bool realtime_tried_ = false;  // data thread
    std::atomic<spa_io_position*> position_{nullptr};
    // Data thread: the epoch whose first cycle has come (none yet: one that never comes).
    std::uint32_t first_cycle_of_ = UINT32_MAX;
    // Data thread: the epoch whose rest has been asked for (none yet: one that never comes).
    std::uint32_t rest_asked_for_ = UINT32_MAX;
};

}  // namespace

OpenedOutput OpenPipeWireOutput(RenderFunction render, void* user, LostFunction lost) {
    auto output = std::make_unique<PipeWireOutput>(render, user, lost);
    std::string problem = output->open();
    if (!problem.empty()) return {nullptr, problem, output->unanswered()};
    return {std::move(output), {}};
}

namespace {

// What the server says about itself, its sinks and its default sink, gathered in one round trip
// (and a second one for the default's metadata).
struct Survey {
    pw_main_loop* loop = nullptr;
    pw_core* core = nullptr;
    pw_registry* registry = nullptr;
    pw_metadata* metadata = nullptr;
    spa_hook core_listener{};
    spa_hook registry_listener{};
    spa_hook metadata_listener{};
    int sync = 0;
    std::string server;
    std::string default_sink;
    std::vector<std::pair<std::string, std::string>> sinks;  // node name, description
};

std::string Property(const spa_dict* props, const char* key) {
    const char* value = props == nullptr ? nullptr : spa_dict_lookup(props, key);
    return value == nullptr ? std::string() : std::string(value);
}

void OnCoreInfo(void* data, const pw_core_info* info) {
    auto* survey = static_cast<Survey*>(data);
    survey->server = std::string("PipeWire ") + (info->version ? info->version : "") + " (" +
                     (info->name ? info->name : "") + ")";
}

void OnCoreDone(void* data, std::uint32_t id, int seq) {
    auto* survey = static_cast<Survey*>(data);
    if (id == PW_ID_CORE && seq == survey->sync) pw_main_loop_quit(survey->loop);
}

int OnMetadataProperty(void* data, std::uint32_t /*subject*/, const char* key, const char* /*type*/,
                       const char* value) {
    auto* survey = static_cast<Survey*>(data);
    if (key == nullptr || value == nullptr || std::strcmp(key, "default.audio.sink") != 0) return 0;
    // The value is JSON: {"name":"<node name>"}.
    const std::string json = value;
    const std::string field = "\"name\":\"";
    if (const auto at = json.find(field); at != std::string::npos) {
        const auto from = at + field.size();
        survey->default_sink = json.substr(from, json.find('"', from) - from);
    }
    return 0;
}

void OnGlobal(void* data, std::uint32_t id, std::uint32_t /*permissions*/, const char* type,
              std::uint32_t /*version*/, const spa_dict* props) {
    auto* survey = static_cast<Survey*>(data);
    if (std::strcmp(type, PW_TYPE_INTERFACE_Node) == 0 &&
        Property(props, PW_KEY_MEDIA_CLASS) == "Audio/Sink") {
        survey->sinks.emplace_back(Property(props, PW_KEY_NODE_NAME),
                                   Property(props, PW_KEY_NODE_DESCRIPTION));
    } else if (std::strcmp(type, PW_TYPE_INTERFACE_Metadata) == 0 &&
               Property(props, "metadata.name") == "default" && survey->metadata == nullptr) {
        survey->metadata =
            static_cast<pw_metadata*>(pw_registry_bind(survey->registry, id, type, PW_VERSION_METADATA, 0));
        static const pw_metadata_events events = [] {
            pw_metadata_events e{};
            e.version = PW_VERSION_METADATA_EVENTS;
            e.property = &OnMetadataProperty;
            return e;
        }();
        if (survey->metadata != nullptr)
            pw_metadata_add_listener(survey->metadata, &survey->metadata_listener, &events, survey);
    }
}

}  // namespace

OutputTarget PipeWireTarget() {
    InitOnce();
    const BlockedSignals blocked;
    Survey survey;
    survey.loop = pw_main_loop_new(nullptr);
    if (survey.loop == nullptr) return {};
    pw_context* context = pw_context_new(pw_main_loop_get_loop(survey.loop), nullptr, 0);
    survey.core = context == nullptr ? nullptr : pw_context_connect(context, nullptr, 0);
    OutputTarget target;
    if (survey.core != nullptr) {
        static const pw_core_events core_events = [] {
            pw_core_events e{};
            e.version = PW_VERSION_CORE_EVENTS;
            e.info = &OnCoreInfo;
            e.done = &OnCoreDone;
            return e;
        }();
        static const pw_registry_events registry_events = [] {
            pw_registry_events e{};
            e.version = PW_VERSION_REGISTRY_EVENTS;
            e.global = &OnGlobal;
            return e;
        }();
        pw_core_add_listener(survey.core, &survey.core_listener, &core_events, &survey);
        survey.registry = pw_core_get_registry(survey.core, PW_VERSION_REGISTRY, 0);
        pw_registry_add_listener(survey.registry, &survey.registry_listener, &registry_events, &survey);
        for (int round = 0; round < 2; ++round) {  // the globals, then what the bound metadata says
            survey.sync = pw_core_sync(survey.core, PW_ID_CORE, survey.sync);
            pw_main_loop_run(survey.loop);
        }
        target.server = survey.server;
        for (const auto& [name, description] : survey.sinks) {
            if (target.sink.empty() || name == survey.default_sink) {
                target.sink = description.empty() ? name : description + " (" + name + ")";
            }
        }
        if (survey.metadata != nullptr) pw_proxy_destroy(reinterpret_cast<pw_proxy*>(survey.metadata));
        pw_proxy_destroy(reinterpret_cast<pw_proxy*>(survey.registry));
        pw_core_disconnect(survey.core);
    }
    if (context != nullptr) pw_context_destroy(context);
    pw_main_loop_destroy(survey.loop);
    return target;
}

}  // namespace humtone::ports
