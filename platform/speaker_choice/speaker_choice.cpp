#include "platform/speaker_choice/speaker_choice.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "platform/emulated/emulated_port_device.h"
#include "platform/emulated/sound_output_loader.h"
#include "platform/ports/memory_port_device.h"
#include "platform/ports/pcspkr_port_device.h"
#include "platform/ports/raw_port_device.h"
#include "platform/ports/trace_port_device.h"
#include "platform/speaker_choice/speaker_doctor.h"
#include "platform/system/command_advice.h"
#include "platform/system/shown_argument.h"

namespace humtone::ports {

std::optional<SpeakerChoice> ParseSpeakerChoice(std::string_view text) {
    const auto colon = text.find(':');
    const std::string_view name = text.substr(0, colon);
    const std::string argument(colon == std::string_view::npos ? std::string_view{} : text.substr(colon + 1));
    const bool has_argument = colon != std::string_view::npos;

    struct Entry {
        std::string_view name;
        SpeakerKind kind;
        bool takes_argument;
    };
    static constexpr Entry kEntries[] = {
        {"auto", SpeakerKind::Auto, false},    {"silent", SpeakerKind::Silent, false},
        {"trace", SpeakerKind::Trace, true},   {"emulated", SpeakerKind::Emulated, false},
        {"pcspkr", SpeakerKind::Pcspkr, true}, {"ports", SpeakerKind::Ports, false},
        {"list", SpeakerKind::List, false},
    };
    for (const Entry& e : kEntries) {
        if (e.name != name) continue;
        if (has_argument && (!e.takes_argument || argument.empty())) return std::nullopt;
        return SpeakerChoice{e.kind, argument};
    }
    return std::nullopt;
}

namespace {

// A device that has more to say than its port bytes says it in the trace, which owns (and so
// outlives) it.
std::unique_ptr<TracePortDevice> MakeTrace(std::unique_ptr<PortDevice> inner, int fd, bool owns_fd,
                                           std::string where) {
    auto* pcspkr = dynamic_cast<PcspkrPortDevice*>(inner.get());
    auto trace = std::make_unique<TracePortDevice>(std::move(inner), fd, owns_fd, std::move(where));
    if (pcspkr != nullptr) pcspkr->setNoteSink([t = trace.get()](const std::string& text) { t->note(text); });
    return trace;
}

// The trace goes to standard error when no file is named.
OpenedSpeaker Trace(std::unique_ptr<PortDevice> inner, std::string inner_name, const std::string& file) {
    if (file.empty()) {
        std::string name = inner_name + " traced to standard error";
        return {
            MakeTrace(std::move(inner), STDERR_FILENO, false, "standard error"), std::move(name), {}, false};
    }
    const std::string shown = platform::ShownArgument(file);
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return {std::make_unique<MemoryPortDevice>(), "silent",
                "Cannot write the trace file " + shown + ": " + std::strerror(errno) + ".", true};
    }
    return {MakeTrace(std::move(inner), fd, true, shown), inner_name + " traced to " + shown, {}, false};
}

// An explicitly chosen device that cannot be used: the command line ends with its problem, the
// window runs on the silent device and shows it.
OpenedSpeaker Refused(std::string problem) {
    return {std::make_unique<MemoryPortDevice>(), "silent", std::move(problem), true};
}

OpenedSpeaker OpenPcspkr(const std::string& node) {
    auto opened = PcspkrPortDevice::Open(node.empty() ? kDefaultPcspkrNode : node);
    if (!opened.device) return Refused(std::move(opened.problem));
    std::string name = "pcspkr:" + opened.device->node();
    return {std::move(opened.device), std::move(name), {}, false};
}

OpenedSpeaker OpenPorts() {
    auto opened = RawPortDevice::Open();
    if (!opened.device) return Refused(std::move(opened.problem));
    return {std::move(opened.device), "ports", {}, false};
}

// Auto's first choice: the kernel's speaker, when its node exists and this user may write it.
std::optional<OpenedSpeaker> PcspkrForAuto() {
    auto opened = PcspkrPortDevice::Open(kDefaultPcspkrNode);
    if (!opened.device) return std::nullopt;
    return OpenedSpeaker{std::move(opened.device), std::string("pcspkr:") + kDefaultPcspkrNode, {}, false};
}

// For the tests only, which cannot wait the ten seconds a real rest takes: HUMTONE_TEST_REST_AFTER_MS
// shortens the time the emulated speaker's output waits with nothing to hear before it rests. No
// user-facing option or text names it.
std::int64_t RestAfterNs() {
    const char* text = std::getenv("HUMTONE_TEST_REST_AFTER_MS");
    std::int64_t ms = 0;
    if (text == nullptr) return EmulatedPortDevice::kRestAfterNs;
    const char* end = text + std::strlen(text);
    const auto [stop, error] = std::from_chars(text, end, ms);
    if (error != std::errc{} || stop != end || ms <= 0 || ms > 60'000)
        return EmulatedPortDevice::kRestAfterNs;
    return ms * 1'000'000;
}

// The sentence for an emulated speaker without an output.
std::string Unavailable(const std::string& problem) {
    return "Sound output is unavailable: " + problem + "; humtone --speaker=list says more.";
}

// How long --speaker=list lets the emulated speaker's output show that it plays.
constexpr std::int64_t kListWaitNs = 3'000'000'000;

}  // namespace

OpenedSpeaker OpenSpeaker(const SpeakerChoice& choice, bool wait_for_sound_server,
                          UnavailableHandler unavailable) {
    switch (choice.kind) {
        case SpeakerKind::Trace:
            return Trace(std::make_unique<MemoryPortDevice>(), "silent", choice.argument);
        case SpeakerKind::Pcspkr:
            return OpenPcspkr(choice.argument);
        case SpeakerKind::Ports:
            return OpenPorts();
        case SpeakerKind::Auto:
            if (auto pcspkr = PcspkrForAuto()) return std::move(*pcspkr);
            [[fallthrough]];
        case SpeakerKind::Emulated: {
            // No device that sounds: the command line ends with status 2 (a tone nobody hears is
            // no success). The window runs on the emulated device waiting for a server (or on the
            // silent one) and says why once.
            EmulatedPortDevice::Options options;
            options.wait_for_output = wait_for_sound_server;
            options.open_in_background = true;
            options.rest_after_ns = RestAfterNs();
            if (unavailable && !wait_for_sound_server) {
                options.unavailable = [handler = std::move(unavailable)](const std::string& problem) {
                    handler(Unavailable(problem));
                };
            }
            auto emulated = EmulatedPortDevice::Open(std::move(options));
            const std::string problem =
                emulated.problem.empty() ? std::string() : Unavailable(emulated.problem);
            if (emulated.device) return {std::move(emulated.device), "emulated", problem, false};
            return Refused(problem);
        }
        case SpeakerKind::Silent:
        case SpeakerKind::List:
            break;
    }
    return {std::make_unique<MemoryPortDevice>(), "silent", {}, false};
}

OpenedSpeaker TraceInFrontOf(OpenedSpeaker opened, const std::string& file) {
    OpenedSpeaker traced = Trace(std::move(opened.device), opened.name, file);
    if (traced.fatal) return traced;
    traced.problem = opened.problem;
    traced.fatal = opened.fatal;
    return traced;
}

SpeakerList ListSpeakers(const SystemRoot& system) {
    SpeakerList result;
    const auto line = [&result](std::string_view name, const Verdict& verdict) {
        constexpr std::size_t kNameWidth = 10;
        result.text += name;
        result.text.append(kNameWidth - name.size(), ' ');
        result.text += (verdict.usable ? "usable: " : "not usable: ") + verdict.text + '\n';
        result.audible = result.audible || verdict.usable;
    };
    line("pcspkr", DiagnosePcspkr(
                       system, [](const std::string& node) { return PcspkrPortDevice::Open(node).problem; }));
    line("ports", DiagnosePorts(system, [] { return RawPortDevice::Probe(); }));
    {
        // Playing is the only honest test of a sound output: one that opens and then fails, or never
        // runs, is not usable. What the device would say meanwhile is its verdict here, once.
        EmulatedPortDevice::Options options;
        options.notice = [](const std::string&) {};
        auto emulated = EmulatedPortDevice::Open(std::move(options));
        std::string problem = emulated.problem;
        const bool usable = emulated.device && emulated.device->proven(kListWaitNs, &problem);
        emulated.device.reset();
        const std::string where = usable ? EmulatedPortDevice::Describe() : std::string();
        // Without its module no sound server helps: the installation is incomplete.
        const std::string advice =
            LoadedSoundOutputs().module == nullptr
                ? "; installing Humtone again brings it back"
                : "; start a sound server (PipeWire or PulseAudio), or check the sound "
                  "card with: " +
                      platform::CommandAdvice("aplay -l", "alsa-utils");
        line("emulated", usable ? Verdict{true, "an emulated PC speaker through the sound card" +
                                                    (where.empty() ? std::string() : " (" + where + ")")}
                                : Verdict{false, problem + advice});
    }
    result.text +=
        "silent    usable: makes no sound\n"
        "trace     usable: makes no sound, writes each port operation as text\n";
    return result;
}

}  // namespace humtone::ports
