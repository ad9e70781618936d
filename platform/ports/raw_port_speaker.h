#pragma once
// The real I/O ports as --speaker names them (ports): how they open, and why they cannot be used
// here and what fixes it, for `humtone --speaker=list`.

#include <functional>
#include <string>

#include "platform/ports/speaker_device.h"

namespace humtone::ports {

extern const SpeakerDevice kRawPortSpeaker;

// empty when the ports can be had, else why not (RawPortDevice::Probe).
using PortsCheck = std::function<std::string()>;

// The I/O ports: an x86 PC, no kernel lockdown, root or CAP_SYS_RAWIO.
Verdict DiagnosePorts(const SystemRoot& system, const PortsCheck& try_ports);

}  // namespace humtone::ports
