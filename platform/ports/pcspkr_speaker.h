#pragma once
// The kernel's PC speaker as --speaker names it (pcspkr, pcspkr:NODE): how it opens, and why it
// cannot be used here and what fixes it, for `humtone --speaker=list`.

#include <functional>
#include <string>

#include "platform/ports/speaker_device.h"

namespace humtone::ports {

// pcspkr, pcspkr:NODE (the default node when none is named); tried first by auto.
extern const SpeakerDevice kPcspkrSpeaker;

// node -> empty when the device opens and plays tones, else why not (PcspkrPortDevice::Open).
using NodeCheck = std::function<std::string(const std::string& node)>;

// The kernel's PC speaker: driver loaded or blacklisted, event device, its node, the right to write it.
// Where the device can be written, or could not be, it also says whether the package's udev rule
// (below) is in place.
Verdict DiagnosePcspkr(const SystemRoot& system, const NodeCheck& try_node);

// The udev rule the command-line package installs (app/data/udev/): the PC speaker's event device
// for the user at the seat.
inline constexpr char kPcspkrUdevRuleName[] = "70-humtone-pcspkr.rules";

struct UdevRuleState {
    bool in_place = false;
    std::string text;  // where udev finds it; else why it does not apply
};

// Whether udev applies that rule: a file of its name in the folders udev reads, the first found
// counting (/etc before /run before /usr/local/lib before /usr/lib and /lib), unless it is empty or
// a link to /dev/null, which masks it.
UdevRuleState FindPcspkrUdevRule(const SystemRoot& system);

// A line for udev: the rule that lets the desktop user write the PC speaker's event device.
inline constexpr char kPcspkrUdevRule[] = R"(SUBSYSTEM=="input", ATTRS{name}=="PC Speaker", TAG+="uaccess")";
inline constexpr char kUdevReload[] =
    "sudo udevadm control --reload && sudo udevadm trigger --subsystem-match=input";

}  // namespace humtone::ports
