#pragma once
// The engine on a virtual clock, with every port write stamped with that clock's time: sequences
// timed to the nanosecond, without waiting for them.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "engine/engine_timers.h"
#include "platform/audio/pc_ports.h"
#include "platform/ports/memory_port_device.h"
#include "platform/ports/port_io.h"
#include "platform/system/virtual_clock.h"
#include "support/fixtures.h"

namespace humtone::testing {

struct StampedWrite {
    std::uint16_t port;
    std::uint8_t value;
    std::int64_t at_ns;
};

// A port device that stamps each write with the virtual clock's time.
class StampingDevice : public ports::MemoryPortDevice {
  public:
    StampingDevice(const platform::VirtualClock& clock, std::vector<StampedWrite>& log)
        : clock_(clock), log_(log) {}
    void out(std::uint16_t port, std::uint8_t value) override {
        MemoryPortDevice::out(port, value);
        log_.push_back({port, value, clock_.nowNs()});
    }

  private:
    const platform::VirtualClock& clock_;
    std::vector<StampedWrite>& log_;
};

// A stamping device behind the port calls, fresh engine state and the engine's timers on the
// virtual clock.
class EngineOnVirtualClockFixture : public ::testing::Test {
  protected:
    EngineOnVirtualClockFixture()
        : device_(std::make_unique<StampingDevice>(clock_, log_)),
          timers_(std::make_unique<Module1::Timers>(&clock_)) {
        ResetEngineState();
    }
    // (time in ns, open) for each change of the speaker gate.
    std::vector<std::pair<std::int64_t, bool>> gateEdges() const {
        std::vector<std::pair<std::int64_t, bool>> edges;
        bool open = false;
        for (const StampedWrite& w : log_) {
            if (w.port != audio::kSystemControl || audio::SystemControlPort(w.value).speakerOn() == open)
                continue;
            open = !open;
            edges.emplace_back(w.at_ns, open);
        }
        return edges;
    }

    platform::VirtualClock clock_;
    std::vector<StampedWrite> log_;
    ports::ScopedPortDevice device_;
    std::unique_ptr<Module1::Timers> timers_;
};

}  // namespace humtone::testing
