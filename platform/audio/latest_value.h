#pragma once
// The latest of a series of values, handed from one thread to another without locks (a triple
// buffer): the producer never waits and never overwrites what the consumer holds; the consumer gets
// the newest value published since it last looked, and the ones in between are dropped.

#include <array>
#include <atomic>
#include <cstdint>
#include <type_traits>

namespace humtone::audio {

template <typename T>
class LatestValue {
    static_assert(std::is_trivially_copyable_v<T>);

  public:
    // Producer side.
    void publish(const T& value) {
        slots_[back_] = value;
        back_ =
            middle_.exchange(static_cast<std::uint8_t>(back_ | kFresh), std::memory_order_acq_rel) & kIndex;
    }

    // Consumer side: the newest value published since the last take(), or nullptr. It stays valid
    // until the next take().
    const T* take() {
        if ((middle_.load(std::memory_order_relaxed) & kFresh) == 0) return nullptr;
        front_ = middle_.exchange(front_, std::memory_order_acq_rel) & kIndex;
        return &slots_[front_];
    }

  private:
    static constexpr std::uint8_t kIndex = 0x03;
    static constexpr std::uint8_t kFresh = 0x04;
    std::array<T, 3> slots_{};
    std::uint8_t back_ = 0;   // producer's
    std::uint8_t front_ = 1;  // consumer's
    alignas(64) std::atomic<std::uint8_t> middle_{2};
};

}  // namespace humtone::audio
