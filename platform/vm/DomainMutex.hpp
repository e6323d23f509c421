// The domain's lock: recursive, for one thread at a time, with an uncontended path of one atomic
// read-modify-write to take it and a plain release store to give it back, inline (std::recursive_mutex
// costs several times that per call, which a host calling into scripts every frame pays on every call).
//
// State: `held_` is 0 free, 1 held. The owner's thread tag and the depth are touched only by the owner;
// another thread reading the owner word sees either a foreign tag or none, never its own, so the relaxed
// read decides re-entry safely. A thread's tag is its thread pointer where the compiler exposes it (one
// register read), else the address of a thread-local.
// Waiting: a thread that finds the lock held registers in `waiters_` and sleeps on a condition variable;
// the release wakes one sleeper when it sees a registration. The release's store and its read of
// `waiters_` may pass each other (no fence on the fast path), so a release can miss a waiter that
// registered at that instant: sleepers therefore also wake on their own every millisecond and try again.
// A missed wake-up costs the waiter that delay, never the lock's exclusion.
// Hazard: like std::recursive_mutex, it is unlocked by the thread that locked it, as often as it locked.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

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
        if (!TryAcquire()) [[unlikely]] {
            WaitForRelease();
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
        if (!TryAcquire()) {
            return false;
        }
        owner_.store(me, std::memory_order_relaxed);
        depth_ = 1;
        return true;
    }
    // Releases one level; the last one wakes a waiter if it sees one. Raises nothing.
    void unlock() noexcept {
        if (--depth_ > 0) {
            return;
        }
        owner_.store(nullptr, std::memory_order_relaxed);
        held_.store(0, std::memory_order_release);
        if (waiters_.load(std::memory_order_relaxed) != 0) [[unlikely]] {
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
    bool TryAcquire() noexcept {
        int free = 0;
        return held_.compare_exchange_strong(free, 1, std::memory_order_acquire);
    }
    // The contended path: register, then sleep until a release wakes this thread or the retry period ends.
    [[gnu::noinline]] void WaitForRelease() noexcept {
        waiters_.fetch_add(1, std::memory_order_seq_cst);
        {
            std::unique_lock sleep(sleepMutex_);
            while (!TryAcquire()) {
                released_.wait_for(sleep, std::chrono::milliseconds(1));
            }
        }
        waiters_.fetch_sub(1, std::memory_order_relaxed);
    }
    [[gnu::noinline]] void Wake() noexcept {
        std::lock_guard sleep(sleepMutex_);
        released_.notify_one();
    }

    std::atomic<int> held_{0};
    std::atomic<int> waiters_{0};
    std::atomic<const void*> owner_{nullptr};
    int depth_ = 0;  // the owner's nesting depth
    std::mutex sleepMutex_;
    std::condition_variable released_;
};

}  // namespace gh::vm
