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
Verdict DiagnosePcspkr(const SystemRoot& system, const NodeCheck& try_node);

// The I/O ports: an x86 PC, no kernel lockdown, root or CAP_SYS_RAWIO.
Verdict DiagnosePorts(const SystemRoot& system, const PortsCheck& try_ports);

// A line for udev: the rule that lets the desktop user write the PC speaker's event device.
inline constexpr char kPcspkrUdevRule[] = R"(SUBSYSTEM=="input", ATTRS{name}=="PC Speaker", TAG+="uaccess")";
inline constexpr char kUdevReload[] =
    "sudo udevadm control --reload && sudo udevadm trigger --subsystem-match=input";

}  // namespace humtone::ports
