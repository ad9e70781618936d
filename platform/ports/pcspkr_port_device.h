#pragma once
// The kernel's PC speaker input device (the pcspkr driver's /dev/input/eventN). The driver takes a
// frequency, not port bytes: this device remembers ports 0x42, 0x43 and 0x61 like the silent device,
// follows counter 2's count, and while bits 0 and 1 of 0x61 are both set it asks the driver for the
// tone whose count is the one the program wrote. Any user the administrator lets write the node can
// use it; no root is needed.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/ports/memory_port_device.h"
#include "platform/ports/pit_counter2_latch.h"
#include "platform/ports/port_device.h"

namespace humtone::ports {

inline constexpr char kDefaultPcspkrNode[] = "/dev/input/by-path/platform-pcspkr-event-spkr";

// The driver's rule (drivers/input/misc/pcspkr.c): count = PIT_TICK_RATE / Hz, truncated, for
// 21..32766 Hz; any other value switches the speaker off.
inline constexpr std::uint32_t kKernelPitTickRateHz = 1193182;
inline constexpr std::int32_t kKernelToneMinHz = 21;
inline constexpr std::int32_t kKernelToneMaxHz = 32766;

// The count the driver loads for an SND_TONE value; 0 when the value switches the speaker off.
constexpr std::uint32_t KernelCountForHz(std::int32_t freq_hz) {
    if (freq_hz < kKernelToneMinHz || freq_hz > kKernelToneMaxHz) return 0;
    return kKernelPitTickRateHz / static_cast<std::uint32_t>(freq_hz);
}

struct KernelTone {
    std::int32_t freq_hz = 0;  // the SND_TONE value to send
    std::uint32_t count = 0;   // the count the driver will load for it
};

// The SND_TONE value whose driver count equals `count`, or, where no value gives it, the value
// whose count is nearest (the lower frequency on a tie).
KernelTone KernelToneForCount(std::uint32_t count);

// The event node whose input device is named "PC Speaker" (/dev/input/eventN), found through
// sysfs; empty when the driver is not loaded. For machines without udev's by-path links.
std::string FindPcspkrEventNode();

class PcspkrPortDevice : public PortDevice {
  public:
    enum class Check {
        Capabilities,  // the node must say (EVIOCGBIT) that it plays tones: every real use
        None,          // a file or FIFO standing in for the node, in tests
    };

    struct OpenResult {
        std::unique_ptr<PcspkrPortDevice> device;  // null when it cannot be used
        std::string problem;                       // one sentence, when device is null
    };

    static OpenResult Open(const std::string& node, Check check = Check::Capabilities);

    ~PcspkrPortDevice() override;
    PcspkrPortDevice(const PcspkrPortDevice&) = delete;
    PcspkrPortDevice& operator=(const PcspkrPortDevice&) = delete;

    void out(std::uint16_t port, std::uint8_t value) override;
    std::uint8_t in(std::uint16_t port) override { return memory_.in(port); }
    void silenceFromSignal() noexcept override;

    // Told, in words, when the driver cannot play the count the program wrote and a neighbour is
    // sent instead, and when the node refuses a write (a trace in front shows it). Never called from
    // the destructor.
    using NoteSink = std::function<void(const std::string& text)>;
    void setNoteSink(NoteSink sink) { note_ = std::move(sink); }

    const std::string& node() const { return node_; }

  private:
    PcspkrPortDevice(int fd, std::string node) : fd_(fd), node_(std::move(node)) {}
    void sendTone(std::uint32_t count);
    void send(std::int32_t freq_hz);

    int fd_;
    std::string node_;
    MemoryPortDevice memory_;
    PitCounter2Latch counter2_;
    bool gate_open_ = false;  // bits 0 and 1 of 0x61 both set
    bool sounding_ = false;   // the driver was last sent a tone, not 0, and took it
    bool failing_ = false;    // the last write failed; said once until one succeeds
    NoteSink note_;
};

}  // namespace humtone::ports
