// Where continuations run. Each thread has a current context (none by default); work started from a
// thread continues on the context that was current there. The engine's main thread has one whose
// posted callbacks run at a fixed point of each frame (PostQueue below is that kind of context).
#pragma once

#include <functional>
#include <mutex>
#include <vector>

namespace gh::lang {

class SynchronizationContext {
  public:
    virtual ~SynchronizationContext() = default;
    // Queues `callback` to run on this context; callable from any thread.
    virtual void Post(std::function<void()> callback) = 0;

    // The calling thread's current context, or null.
    static SynchronizationContext* Current() noexcept;
    // Sets the calling thread's current context (null clears it). The context must outlive its use.
    static void SetCurrent(SynchronizationContext* context) noexcept;
};

// A context whose callbacks run when its owner calls Drain(). Thread-safe Post; Drain runs the
// callbacks posted before the call in posting order (callbacks posted while draining wait for the
// next Drain). An exception of a callback is passed to `onError` and the drain goes on.
class PostQueue final : public SynchronizationContext {
  public:
    void Post(std::function<void()> callback) override;
    // Returns the number of callbacks run.
    std::size_t Drain(const std::function<void(std::exception_ptr)>& onError);
    std::size_t Pending() const;

  private:
    mutable std::mutex mutex_;
    std::vector<std::function<void()>> queue_;
};

}  // namespace gh::lang
