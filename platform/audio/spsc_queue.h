#pragma once
// A bounded single-producer single-consumer queue without locks: the UI thread pushes, the audio
// thread peeks and pops. Neither side ever blocks or allocates.

#include <array>
#include <atomic>
#include <cstddef>
#include <type_traits>

namespace humtone::audio {

template <typename T, std::size_t Capacity>
class SpscQueue {
    static_assert(Capacity >= 2 && (Capacity & (Capacity - 1)) == 0, "capacity must be a power of two");
    static_assert(std::is_trivially_copyable_v<T>);

  public:
    // Producer side. False when the queue is full; the item is then not stored.
    bool push(const T& item) {
        const std::size_t tail = tail_.load(std::memory_order_relaxed);
        if (tail - head_.load(std::memory_order_acquire) == Capacity) return false;
        slots_[tail & kMask] = item;
        tail_.store(tail + 1, std::memory_order_release);  // publishes the slot to the consumer
        return true;
    }

    // Consumer side: the oldest item, or nullptr when empty. It stays valid until pop().
    const T* front() const {
        const std::size_t head = head_.load(std::memory_order_relaxed);
        if (head == tail_.load(std::memory_order_acquire)) return nullptr;
        return &slots_[head & kMask];
    }
    void pop() { head_.store(head_.load(std::memory_order_relaxed) + 1, std::memory_order_release); }

    // Either side; a snapshot.
    std::size_t size() const {
        return tail_.load(std::memory_order_acquire) - head_.load(std::memory_order_acquire);
    }
    static constexpr std::size_t capacity() { return Capacity; }

  private:
    static constexpr std::size_t kMask = Capacity - 1;
    // Separate cache lines, so the two threads do not invalidate each other's index on every access.
    alignas(64) std::atomic<std::size_t> head_{0};
    alignas(64) std::atomic<std::size_t> tail_{0};
    alignas(64) std::array<T, Capacity> slots_{};
};

}  // namespace humtone::audio
