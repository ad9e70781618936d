#include "platform/ports/raw_port_device.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#if (defined(__x86_64__) || defined(__i386__)) && __has_include(<sys/io.h>)
#include <sys/io.h>
#define HUMTONE_HAS_PORT_IO 1
#else
#define HUMTONE_HAS_PORT_IO 0
#endif

namespace humtone::ports {
namespace {

constexpr char kWhat[] = "Cannot reach the speaker's I/O ports 0x42, 0x43 and 0x61: ";
[[maybe_unused]] constexpr char kPortsLockName[] = "humtone-speaker-ports.lock";

[[maybe_unused]] long CurrentThread() {
    return ::syscall(SYS_gettid);
}

#if HUMTONE_HAS_PORT_IO

// 0x42 and 0x43 are neighbours: two ranges cover the three ports and nothing else.
int SetAccess(int on) {
    if (::ioperm(kPitCounter2, 2, on) != 0) return errno;
    if (::ioperm(kSystemControl, 1, on) != 0) {
        const int error = errno;
        ::ioperm(kPitCounter2, 2, 0);
        return error;
    }
    return 0;
}

std::string Refusal(int error) {
    const std::string why = std::strerror(error);
    if (error == EPERM || error == EACCES) {
        if (::geteuid() == 0) {
            return kWhat + ("the kernel refuses them even to root (" + why +
                            "), as it does under lockdown; use the pcspkr device instead.");
        }
        return kWhat + ("they need root or CAP_SYS_RAWIO (" + why + "); the pcspkr device needs neither.");
    }
    return kWhat + ("this machine has no such ports (ioperm: " + why + ").");
}

#endif

}  // namespace

#if HUMTONE_HAS_PORT_IO

RawPortDevice::OpenResult RawPortDevice::Open() {
    SpeakerLock lock;
    if (const SpeakerLock::Outcome outcome = SpeakerLock::LockNamed(kPortsLockName, lock); outcome.busy) {
        return {nullptr,
                kWhat + ("they are " + InUseText(outcome) + "; one program at a time can sound them.")};
    }
    if (const int error = SetAccess(1); error != 0) return {nullptr, Refusal(error)};
    return {std::unique_ptr<RawPortDevice>(
                new RawPortDevice(::inb(kSystemControl), CurrentThread(), std::move(lock))),
            {}};
}

std::string RawPortDevice::Probe() {
    if (const int error = SetAccess(1); error != 0) return Refusal(error);
    SetAccess(0);
    return {};
}

RawPortDevice::~RawPortDevice() {
    // Ports are the one device whose sound outlives the process: leave it silent.
    if (CurrentThread() == owner_thread_) {
        ::outb(audio::SystemControlPort(::inb(kSystemControl)).withSpeakerOff().value(), kSystemControl);
        SetAccess(0);
    }
}

void RawPortDevice::out(std::uint16_t port, std::uint8_t value) {
    if (!audio::IsSpeakerPort(port)) return;  // any other port would fault: it was never asked for
    if (port == kSystemControl) system_control_.store(value, std::memory_order_relaxed);
    ::outb(value, port);
}

std::uint8_t RawPortDevice::in(std::uint16_t port) {
    if (!audio::IsSpeakerPort(port)) return 0xff;  // what an ISA bus reads where nothing answers
    const std::uint8_t value = ::inb(port);
    if (port == kSystemControl) system_control_.store(value, std::memory_order_relaxed);
    return value;
}

void RawPortDevice::silenceFromSignal() noexcept {
    // Another thread has no port access: an outb there would fault inside the handler and kill the
    // process with the wrong signal. Termination and stop signals reach the main thread, which owns
    // the ports.
    if (CurrentThread() != owner_thread_) return;
    ::outb(audio::SystemControlPort(system_control_.load(std::memory_order_relaxed)).withSpeakerOff().value(),
           kSystemControl);
}

#else  // no x86 port instructions on this machine

RawPortDevice::OpenResult RawPortDevice::Open() {
    return {nullptr, Probe()};
}

std::string RawPortDevice::Probe() {
    return std::string(kWhat) + "this machine has no such ports (not an x86 PC).";
}

RawPortDevice::~RawPortDevice() = default;
void RawPortDevice::out(std::uint16_t, std::uint8_t) {}
std::uint8_t RawPortDevice::in(std::uint16_t) {
    return 0xff;
}
void RawPortDevice::silenceFromSignal() noexcept {}

#endif

}  // namespace humtone::ports
