// The PulseAudio server behind ALSA's pulse plugin, asked for its name and its default sink through
// libpulse's introspection: the same library the plugin itself loads, so it is there wherever the
// plugin works. Only --speaker=list asks; the sound itself goes through ALSA. So the library is
// loaded only then: linked in, it and what it needs (D-Bus, systemd, gcrypt) would be loaded by
// every start of every command, for nothing.

#include <pulse/pulseaudio.h>

#include <chrono>
#include <string>

#include "platform/emulated/sound_output/backends.h"
#include "platform/system/shared_library.h"

namespace humtone::ports {
namespace {

using namespace std::chrono_literals;

// A server that takes the connection answers within milliseconds; one that hangs is not waited for.
constexpr auto kAnswerLimit = 2s;
constexpr int kPollUs = 50'000;

// The functions used, from the library loaded at run time.
class Pulse {
  public:
    Pulse() {
        loaded_ = library_.find(mainloop_new, "pa_mainloop_new") &&
                  library_.find(mainloop_free, "pa_mainloop_free") &&
                  library_.find(mainloop_get_api, "pa_mainloop_get_api") &&
                  library_.find(mainloop_prepare, "pa_mainloop_prepare") &&
                  library_.find(mainloop_poll, "pa_mainloop_poll") &&
                  library_.find(mainloop_dispatch, "pa_mainloop_dispatch") &&
                  library_.find(context_new, "pa_context_new") &&
                  library_.find(context_connect, "pa_context_connect") &&
                  library_.find(context_disconnect, "pa_context_disconnect") &&
                  library_.find(context_unref, "pa_context_unref") &&
                  library_.find(context_get_state, "pa_context_get_state") &&
                  library_.find(context_get_server_info, "pa_context_get_server_info") &&
                  library_.find(context_get_sink_info_by_name, "pa_context_get_sink_info_by_name") &&
                  library_.find(operation_unref, "pa_operation_unref");
    }
    Pulse(const Pulse&) = delete;
    Pulse& operator=(const Pulse&) = delete;

    bool loaded() const { return loaded_; }

    decltype(&pa_mainloop_new) mainloop_new = nullptr;
    decltype(&pa_mainloop_free) mainloop_free = nullptr;
    decltype(&pa_mainloop_get_api) mainloop_get_api = nullptr;
    decltype(&pa_mainloop_prepare) mainloop_prepare = nullptr;
    decltype(&pa_mainloop_poll) mainloop_poll = nullptr;
    decltype(&pa_mainloop_dispatch) mainloop_dispatch = nullptr;
    decltype(&pa_context_new) context_new = nullptr;
    decltype(&pa_context_connect) context_connect = nullptr;
    decltype(&pa_context_disconnect) context_disconnect = nullptr;
    decltype(&pa_context_unref) context_unref = nullptr;
    decltype(&pa_context_get_state) context_get_state = nullptr;
    decltype(&pa_context_get_server_info) context_get_server_info = nullptr;
    decltype(&pa_context_get_sink_info_by_name) context_get_sink_info_by_name = nullptr;
    decltype(&pa_operation_unref) operation_unref = nullptr;

  private:
    platform::SharedLibrary library_{"libpulse.so.0"};
    bool loaded_ = false;
};

struct Survey {
    bool server_done = false;
    bool sink_done = false;
    std::string server;
    std::string default_sink;
    std::string sink;
};

void OnServerInfo(pa_context*, const pa_server_info* info, void* user) {
    auto* survey = static_cast<Survey*>(user);
    survey->server_done = true;
    if (info == nullptr) return;
    const std::string name = info->server_name != nullptr ? info->server_name : "";
    const std::string version = info->server_version != nullptr ? info->server_version : "";
    // PulseAudio calls itself "pulseaudio"; PipeWire's server says "PulseAudio (on PipeWire x.y.z)".
    survey->server = name == "pulseaudio" ? "PulseAudio " + version : name;
    if (survey->server.empty()) survey->server = "PulseAudio";
    if (info->default_sink_name != nullptr) survey->default_sink = info->default_sink_name;
}

void OnSinkInfo(pa_context*, const pa_sink_info* info, int eol, void* user) {
    auto* survey = static_cast<Survey*>(user);
    if (eol != 0) {
        survey->sink_done = true;
        return;
    }
    if (info == nullptr || info->name == nullptr) return;
    const std::string description = info->description != nullptr ? info->description : "";
    survey->sink = description.empty() ? info->name : description + " (" + info->name + ")";
}

}  // namespace

OutputTarget PulseAudioTarget() {
    const Pulse pa;
    if (!pa.loaded()) return {};  // no libpulse, so no pulse plugin either
    pa_mainloop* loop = pa.mainloop_new();
    if (loop == nullptr) return {};
    pa_context* context = pa.context_new(pa.mainloop_get_api(loop), "Humtone");
    Survey survey;
    // Never start a server to answer: the list says what runs.
    if (context != nullptr && pa.context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
        const auto give_up = std::chrono::steady_clock::now() + kAnswerLimit;
        pa_operation* server_info = nullptr;
        pa_operation* sink_info = nullptr;
        bool failed = false;
        while (!failed && !survey.sink_done && std::chrono::steady_clock::now() < give_up) {
            if (pa.mainloop_prepare(loop, kPollUs) < 0 || pa.mainloop_poll(loop) < 0 ||
                pa.mainloop_dispatch(loop) < 0) {
                break;
            }
            const pa_context_state_t state = pa.context_get_state(context);
            if (!PA_CONTEXT_IS_GOOD(state)) failed = true;
            if (state != PA_CONTEXT_READY) continue;
            if (server_info == nullptr)
                server_info = pa.context_get_server_info(context, &OnServerInfo, &survey);
            if (server_info == nullptr) failed = true;
            if (survey.server_done && sink_info == nullptr) {
                if (survey.default_sink.empty()) break;  // a server with no sink yet
                sink_info = pa.context_get_sink_info_by_name(context, survey.default_sink.c_str(),
                                                             &OnSinkInfo, &survey);
                if (sink_info == nullptr) break;
            }
        }
        if (server_info != nullptr) pa.operation_unref(server_info);
        if (sink_info != nullptr) pa.operation_unref(sink_info);
        pa.context_disconnect(context);
    }
    if (context != nullptr) pa.context_unref(context);
    pa.mainloop_free(loop);
    if (!survey.server_done) return {};
    if (survey.sink.empty()) survey.sink = survey.default_sink;
    return {survey.server, survey.sink};
}

}  // namespace humtone::ports
