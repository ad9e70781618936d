/*
 * Opens the real speaker ports and explains why they cannot be had. The diagnosis goes from
 * machine type to kernel lockdown to the process's capability, and only then asks for the ports
 * through the supplied check. Lockdown comes before the capability because root can hold
 * CAP_SYS_RAWIO and still be refused.
 */
#include "platform/ports/raw_port_speaker.h"

#include <fstream>

#include "platform/ports/raw_port_device.h"

namespace humtone::ports {
namespace {

// capabilities(7): CAP_SYS_RAWIO allows ioperm.
constexpr int kCapSysRawio = 17;

// The active mode in /sys/kernel/security/lockdown ("none [integrity] confidentiality"); empty when
// the kernel has no lockdown.
std::string LockdownMode(const SystemRoot& system) {
    const std::string line = FirstLine(Under(system, "/sys/kernel/security/lockdown"));
    const auto open = line.find('[');
    // Without a '[' the search starts at npos and finds nothing, so both tests below see npos. For
    // "none [integrity] confidentiality" the brackets are at 5 and 15, giving 9 characters from 6.
    const auto close = line.find(']', open);
    if (open == std::string::npos || close == std::string::npos) return {};
    return line.substr(open + 1, close - open - 1);
}

bool HasCapability(const SystemRoot& system, int capability) {
    std::ifstream status(Under(system, "/proc/self/status"));
    std::string line;
    while (std::getline(status, line)) {
        if (!line.starts_with("CapEff:")) continue;
        // Seven characters skip "CapEff:", and stoull skips the tab after it. Capability 17 is bit
        // 0x20000 of the hexadecimal mask.
        const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
        return ((mask >> capability) & 1u) != 0;
    }
    return false;
}

OpenedSpeaker OpenPorts(const OpenRequest&) {
    auto opened = RawPortDevice::Open();
    if (!opened.device) return Refused(std::move(opened.problem));
    return {std::move(opened.device), "ports", {}, false, DeviceKind::Ports, std::nullopt};
}

Verdict DiagnoseHere(const SystemRoot& system) {
    // Probe ends by dropping the calling thread's port access, so this must not run on a thread
    // that holds an open RawPortDevice.
    return DiagnosePorts(system, [] { return RawPortDevice::Probe(); });
}

}  // namespace

Verdict DiagnosePorts(const SystemRoot& system, const PortsCheck& try_ports) {
    if (!kX86Pc) return {false, "this machine is not an x86 PC: it has no ports 0x42, 0x43 and 0x61"};
    // An empty mode means that no lockdown state could be read, and the later checks decide.
    if (const std::string mode = LockdownMode(system); !mode.empty() && mode != "none") {
        return {false,
                "kernel lockdown (" + mode +
                    ", usually from Secure Boot) forbids port access even to root; use --speaker=pcspkr"};
    }
    if (!HasCapability(system, kCapSysRawio)) {
        return {
            false,
            "this needs root or CAP_SYS_RAWIO; run it as root, or use --speaker=pcspkr, which needs neither"};
    }
    if (std::string problem = try_ports(); !problem.empty()) return {false, std::move(problem)};
    return {true, "the real I/O ports 0x42, 0x43 and 0x61"};
}

constexpr SpeakerDevice kRawPortSpeaker{"ports", false, true, false, OpenPorts, DiagnoseHere};

}  // namespace humtone::ports
