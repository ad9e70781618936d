#pragma once
// The real I/O ports of an x86 PC, reached with ioperm(2) for 0x42, 0x43 and 0x61 only (never
// iopl, which would open every port and the interrupt flag). The kernel grants it to root or to a
// process with CAP_SYS_RAWIO, and only on machines that have the ports.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/ports/port_device.h"
#include "platform/ports/speaker_lock.h"

namespace humtone::ports {

class RawPortDevice : public PortDevice {
  public:
    struct OpenResult {
        std::unique_ptr<RawPortDevice> device;  // null when the ports cannot be reached
        std::string problem;                    // one sentence, when device is null
    };

    static OpenResult Open();
    // Asks for the ports and gives them back: empty when this process could use them, else why not.
    static std::string Probe();

    ~RawPortDevice() override;
    RawPortDevice(const RawPortDevice&) = delete;
    RawPortDevice& operator=(const RawPortDevice&) = delete;

    void out(std::uint16_t port, std::uint8_t value) override;
    std::uint8_t in(std::uint16_t port) override;
    void silenceFromSignal() noexcept override;

  private:
    RawPortDevice(std::uint8_t system_control, long owner_thread, SpeakerLock lock)
        : system_control_(system_control), owner_thread_(owner_thread), lock_(std::move(lock)) {}

    // The last value of port 0x61, for the signal handler to write back with the speaker bits clear.
    std::atomic<std::uint8_t> system_control_;
    static_assert(std::atomic<std::uint8_t>::is_always_lock_free);
    // ioperm grants the ports to the calling thread (and threads it starts later), not the process.
    long owner_thread_;
    // The ports have no file to lock; a lock file stands for them.
    SpeakerLock lock_;
};

}  // namespace humtone::ports
