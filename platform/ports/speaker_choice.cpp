/*
 * Turns the text of a speaker choice into a kind and an argument, and a choice into an opened
 * device. ParseSpeakerChoice checks the text against a fixed table; in OpenSpeaker the Trace kind
 * puts a trace over a memory device, while the other kinds get a memory device alone.
 * TraceInFrontOf uses the same Trace helper on a device that is already open.
 */
#include "platform/ports/speaker_choice.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/ports/memory_port_device.h"
#include "platform/ports/trace_port_device.h"

namespace humtone::ports {

// Only the first colon splits, so "trace:a:b" gives the argument "a:b". "trace" alone is accepted
// with an empty argument, while "trace:", "silent:x" and unknown names give nullopt.
std::optional<SpeakerChoice> ParseSpeakerChoice(std::string_view text) {
    const auto colon = text.find(':');
    const std::string_view name = text.substr(0, colon);
    // Without a colon, npos + 1 would wrap to 0 and make the whole text its own argument, hence
    // the test.
    const std::string argument(colon == std::string_view::npos ? std::string_view{} : text.substr(colon + 1));
    const bool has_argument = colon != std::string_view::npos;

    struct Entry {
        std::string_view name;
        SpeakerKind kind;
        bool takes_argument;
    };
    static constexpr Entry kEntries[] = {
        {"auto", SpeakerKind::Auto, false},         {"silent", SpeakerKind::Silent, false},
        {"trace", SpeakerKind::Trace, true},        {"emulated", SpeakerKind::Emulated, false},
        {"pcspkr", SpeakerKind::Pcspkr, true},      {"ports", SpeakerKind::Ports, false},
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

// The trace goes to standard error when no file is named.
OpenedSpeaker Trace(std::unique_ptr<PortDevice> inner, std::string inner_name, const std::string& file) {
    if (file.empty()) {
        return {std::make_unique<TracePortDevice>(std::move(inner), STDERR_FILENO, false),
                inner_name + " traced to standard error", {}, false};
    }
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return {std::make_unique<MemoryPortDevice>(), "silent",
                "Cannot write the trace file " + file + ": " + std::strerror(errno) + ".", true};
    }
    return {std::make_unique<TracePortDevice>(std::move(inner), fd, true), inner_name + " traced to " + file, {},
            false};
}

}  // namespace

OpenedSpeaker OpenSpeaker(const SpeakerChoice& choice) {
    switch (choice.kind) {
        case SpeakerKind::Trace:
            return Trace(std::make_unique<MemoryPortDevice>(), "silent", choice.argument);
        case SpeakerKind::Auto:
        case SpeakerKind::Silent:
        case SpeakerKind::Emulated:
        case SpeakerKind::Pcspkr:
        case SpeakerKind::Ports:
        case SpeakerKind::List:
            break;
    }
    return {std::make_unique<MemoryPortDevice>(), "silent", {}, false};
}

OpenedSpeaker TraceInFrontOf(OpenedSpeaker opened, const std::string& file) {
    OpenedSpeaker traced = Trace(std::move(opened.device), opened.name, file);
    // Trace is fatal only when the file could not be opened, and that problem must not be
    // overwritten by the device's own below.
    if (traced.fatal) return traced;
    // Only the device was moved out of `opened`, so its problem and fatal flag can still be read
    // here.
    traced.problem = opened.problem;
    traced.fatal = opened.fatal;
    return traced;
}

std::string ListSpeakers() {
    return "silent    usable: makes no sound\n"
           "trace     usable: makes no sound, writes each port operation as text\n";
}

}  // namespace humtone::ports
