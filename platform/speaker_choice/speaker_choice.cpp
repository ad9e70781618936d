/*
 * Turns the text of a speaker choice into a device kind with an argument, opens the matching
 * device, and reports on all devices for the list. Parsing, opening and listing walk the same
 * table, so a device added there is known to all three. Table order matters twice: it is the order
 * of the listing and the order of automatic trials.
 */
#include "platform/speaker_choice/speaker_choice.h"

#include "platform/emulated/emulated_speaker.h"
#include "platform/ports/pcspkr_speaker.h"
#include "platform/ports/raw_port_speaker.h"

namespace humtone::ports {
namespace {

struct Entry {
    SpeakerKind kind;
    // A reference, so the entry does not own the device, which must outlive the table.
    const SpeakerDevice& device;
};

// Every device, in the order --speaker=list shows them and auto tries them.
const Entry kDevices[] = {
    {SpeakerKind::Pcspkr, kPcspkrSpeaker},     {SpeakerKind::Ports, kRawPortSpeaker},
    {SpeakerKind::Emulated, kEmulatedSpeaker}, {SpeakerKind::Silent, kSilentSpeaker},
    {SpeakerKind::Trace, kTraceSpeaker},
};

// The choices that name no device.
constexpr std::string_view kAutoName = "auto";
constexpr std::string_view kListName = "list";

}  // namespace

// Splits at the first colon only, so an argument may hold colons itself: "trace:a:b" has the
// argument "a:b". Without a colon, find gives npos and the whole text is the name.
std::optional<SpeakerChoice> ParseSpeakerChoice(std::string_view text) {
    const auto colon = text.find(':');
    const std::string_view name = text.substr(0, colon);
    const std::string argument(colon == std::string_view::npos ? std::string_view{} : text.substr(colon + 1));
    const bool has_argument = colon != std::string_view::npos;
    const auto chosen = [&](SpeakerKind kind, bool takes_argument) -> std::optional<SpeakerChoice> {
        // A colon promises an argument: "trace:" is refused for its empty one and "auto:x" because
        // auto takes none, while plain "trace" passes with an empty argument.
        if (has_argument && (!takes_argument || argument.empty())) return std::nullopt;
        return SpeakerChoice{kind, argument};
    };
    if (name == kAutoName) return chosen(SpeakerKind::Auto, false);
    if (name == kListName) return chosen(SpeakerKind::List, false);
    for (const Entry& e : kDevices) {
        if (e.device.name == name) return chosen(e.kind, e.device.takes_argument);
    }
    return std::nullopt;
}

OpenedSpeaker OpenSpeaker(const SpeakerChoice& choice, bool wait_for_sound_server,
                          UnavailableHandler unavailable) {
    // One request serves every attempt, so the handler is moved into it once, before any device is
    // tried.
    const OpenRequest request{choice.argument, wait_for_sound_server, std::move(unavailable)};
    if (choice.kind == SpeakerKind::Auto) {
        // The devices auto tries, in order, each at its default place: the first that opens is used;
        // the last one's answer stands even when it cannot be used.
        const SpeakerDevice* last = nullptr;
        // The last candidate has to be known beforehand, so that the loop below can return its
        // answer even when fatal.
        for (const Entry& e : kDevices) {
            if (e.device.tried_by_auto) last = &e.device;
        }
        for (const Entry& e : kDevices) {
            if (!e.device.tried_by_auto) continue;
            OpenedSpeaker opened = e.device.open(request);
            // A fatal result from an earlier candidate is dropped here, and the next one is tried.
            if (!opened.fatal || &e.device == last) return opened;
        }
    }
    // Auto reaches this loop only if no entry is marked for it; it matches no kind here and ends
    // at the silent device.
    for (const Entry& e : kDevices) {
        if (e.kind == choice.kind) return e.device.open(request);
    }
    return kSilentSpeaker.open(request);  // list: no device
}

SpeakerList ListSpeakers(const SystemRoot& system) {
    SpeakerList result;
    for (const Entry& e : kDevices) {
        constexpr std::size_t kNameWidth = 10;
        const Verdict verdict = e.device.diagnose(system);
        result.text += e.device.name;
        // Pads names into a column: six characters get four spaces. The subtraction is unsigned,
        // so no device name may be longer than kNameWidth.
        result.text.append(kNameWidth - e.device.name.size(), ' ');
        result.text += (verdict.usable ? "usable: " : "not usable: ") + verdict.text + '\n';
        // One usable device that makes sound is enough, and later entries cannot clear the flag.
        result.audible = result.audible || (e.device.audible && verdict.usable);
    }
    return result;
}

}  // namespace humtone::ports
