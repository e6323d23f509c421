// The domain's lock: recursive, for one thread at a time, with an uncontended path of one atomic
// read-modify-write each way, inline (std::recursive_mutex costs several times that per call, which a host
// calling into scripts every frame pays on every call).
//
// State: 0 free, 1 held, 2 held with waiters (who sleep on the word through atomic wait). The owner's
// thread tag and the depth are touched only by the owner; another thread reading the owner word sees
// either a foreign tag or none, never its own, so the relaxed read decides re-entry safely. A thread's tag
// is its thread pointer where the compiler exposes it (one register read), else the address of a
// thread-local.
// Hazard: like std::recursive_mutex, it is unlocked by the thread that locked it, as often as it locked.
#pragma once

#include <atomic>

namespace gh::vm {

class DomainMutex {
  public:
    DomainMutex() = default;
    DomainMutex(const DomainMutex&) = delete;
    DomainMutex& operator=(const DomainMutex&) = delete;

    // Blocks until this thread holds the lock; re-entry by the holder only counts. Raises nothing.
    void lock() noexcept {
        const void* me = ThreadTag();
        if (owner_.load(std::memory_order_relaxed) == me) {
            ++depth_;
            return;
        }
        int seen = 0;
        if (!state_.compare_exchange_strong(seen, 1, std::memory_order_acquire)) [[unlikely]] {
            Wait(seen);
        }
        owner_.store(me, std::memory_order_relaxed);
        depth_ = 1;
    }
    // Takes the lock when that needs no waiting. Raises nothing.
    bool try_lock() noexcept {
        const void* me = ThreadTag();
        if (owner_.load(std::memory_order_relaxed) == me) {
            ++depth_;
            return true;
        }
        int seen = 0;
        if (!state_.compare_exchange_strong(seen, 1, std::memory_order_acquire)) {
            return false;
        }
        owner_.store(me, std::memory_order_relaxed);
        depth_ = 1;
        return true;
    }
    // Releases one level; the last one wakes a waiter if there is one. Raises nothing.
    void unlock() noexcept {
        if (--depth_ > 0) {
            return;
        }
        owner_.store(nullptr, std::memory_order_relaxed);
        if (state_.exchange(0, std::memory_order_release) == 2) [[unlikely]] {
            Wake();
        }
    }

  private:
    static const void* ThreadTag() noexcept {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__aarch64__))
        return __builtin_thread_pointer();
#else
        static thread_local const char tag = 0;
        return &tag;
#endif
    }
    // The contended path: mark the word as waited on and sleep until a release hands it over.
    [[gnu::noinline]] void Wait(int seen) noexcept {
        if (seen != 2) {
            seen = state_.exchange(2, std::memory_order_acquire);
        }
        while (seen != 0) {
            state_.wait(2, std::memory_order_relaxed);
            seen = state_.exchange(2, std::memory_order_acquire);
        }
    }
    [[gnu::noinline]] void Wake() noexcept {
        state_.notify_one();
    }

    std::atomic<int> state_{0};
    std::atomic<const void*> owner_{nullptr};
    int depth_ = 0;  // the owner's nesting depth
};

}  // namespace gh::vm
