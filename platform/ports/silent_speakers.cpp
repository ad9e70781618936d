/*
 * Provides the two devices that make no sound and can wrap an opened device in a trace. Both uses
 * of a trace meet in Trace, which picks standard error or a file, carries over the inner device's
 * kind and chip clock, and has MakeTrace do the wrapping. Only a file that cannot be opened makes
 * Trace itself fatal; the result then holds a silent device in place of the one passed in.
 */
#include "platform/ports/silent_speakers.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/ports/memory_port_device.h"
#include "platform/ports/pcspkr_port_device.h"
#include "platform/ports/trace_port_device.h"
#include "platform/system/shown_argument.h"

namespace humtone::ports {
namespace {

// A device that has more to say than its port bytes says it in the trace, which owns (and so
// outlives) it.
std::unique_ptr<TracePortDevice> MakeTrace(std::unique_ptr<PortDevice> inner, int fd, bool owns_fd,
                                           std::string where) {
    // The pointer is taken before the move empties `inner`; it stays good afterwards because the
    // trace keeps the same object.
    auto* pcspkr = dynamic_cast<PcspkrPortDevice*>(inner.get());
    auto trace = std::make_unique<TracePortDevice>(std::move(inner), fd, owns_fd, std::move(where));
    if (pcspkr != nullptr) pcspkr->setNoteSink([t = trace.get()](const std::string& text) { t->note(text); });
    return trace;
}

// The trace goes to standard error when no file is named.
OpenedSpeaker Trace(OpenedSpeaker inner, const std::string& file) {
    if (file.empty()) {
        std::string name = inner.name + " traced to standard error";
        return {MakeTrace(std::move(inner.device), STDERR_FILENO, false, "standard error"),
                std::move(name),
                {},
                false,
                inner.kind,
                inner.chip_clock_hz};
    }
    const std::string shown = platform::ShownArgument(file);
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return {std::make_unique<MemoryPortDevice>(),
                "silent",
                "Cannot write the trace file " + shown + ": " + std::strerror(errno) + ".",
                true,
                DeviceKind::Silent,
                std::nullopt};
    }
    return {MakeTrace(std::move(inner.device), fd, true, shown),
            inner.name + " traced to " + shown,
            {},
            false,
            inner.kind,
            inner.chip_clock_hz};
}

OpenedSpeaker OpenSilent(const OpenRequest&) {
    return {std::make_unique<MemoryPortDevice>(), "silent", {}, false, DeviceKind::Silent, std::nullopt};
}

OpenedSpeaker OpenTrace(const OpenRequest& request) {
    return Trace(OpenSilent(request), request.argument);
}

Verdict SilentHere(const SystemRoot&) {
    return {true, "makes no sound"};
}

Verdict TraceHere(const SystemRoot&) {
    return {true, "makes no sound, writes each port operation as text"};
}

}  // namespace

// The extern declarations in the header give these constexpr objects external linkage; without
// them other sources could not refer to them.
constexpr SpeakerDevice kSilentSpeaker{"silent", false, false, false, OpenSilent, SilentHere};
constexpr SpeakerDevice kTraceSpeaker{"trace", true, false, false, OpenTrace, TraceHere};

// The problem and the fatal flag are put aside first, since Trace returns its own. A device from
// Refused, traced to a writable file, comes back as "silent traced to FILE" with its refusal and
// fatal flag restored.
OpenedSpeaker TraceInFrontOf(OpenedSpeaker opened, const std::string& file) {
    std::string problem = std::move(opened.problem);
    const bool fatal = opened.fatal;
    OpenedSpeaker traced = Trace(std::move(opened), file);
    if (traced.fatal) return traced;
    traced.problem = std::move(problem);
    traced.fatal = fatal;
    return traced;
}

}  // namespace humtone::ports
