#pragma once
// Why a speaker device cannot be used here, and what fixes it: what `humtone --speaker=list` says.
// The checks read the system's files under an injectable root, so a test can lay out a fake /sys,
// /etc/modprobe.d, /dev/input and /proc; the final open or ioperm is the caller's to supply.

#include <filesystem>
#include <functional>
#include <string>

namespace humtone::ports {

struct SystemRoot {
    std::filesystem::path root = "/";  // /sys, /etc/modprobe.d, /dev/input and /proc lie under it
};

struct Verdict {
    bool usable = false;
    std::string text;  // usable: what would be used; else the cause, then the fix (one or two lines)
};

// node -> empty when the device opens and plays tones, else why not (PcspkrPortDevice::Open).
using NodeCheck = std::function<std::string(const std::string& node)>;
// empty when the ports can be had, else why not (RawPortDevice::Probe).
using PortsCheck = std::function<std::string()>;

// The kernel's PC speaker: driver loaded or blacklisted, event device, its node, the right to write it.
// Where the device can be written, or could not be, it also says whether the package's udev rule
// (below) is in place.
Verdict DiagnosePcspkr(const SystemRoot& system, const NodeCheck& try_node);

// The I/O ports: an x86 PC, no kernel lockdown, root or CAP_SYS_RAWIO.
Verdict DiagnosePorts(const SystemRoot& system, const PortsCheck& try_ports);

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
