// Worker tasks: work that runs on a pool thread and continues on the context that asked for the
// continuation. A task carries its result or the exception its work threw; Result() rethrows the same
// exception. The pool is a small fixed set of threads started on first use and joined at process exit
// (after it has run every queued job).
//
// Ownership: a task lives while its caller, its queued work or any pending continuation holds it.
// Hazards:
// - A continuation posted to a context is queued while the task completes; the context must outlive
//   every task that may post to it, and its Post must queue, never run the callback inline.
// - Wait()/Result() on a pool thread for a task queued behind it can deadlock a saturated pool.
#pragma once

#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "platform/lang/Error.hpp"
#include "platform/lang/Object.hpp"
#include "platform/lang/SynchronizationContext.hpp"

namespace gh::lang {

enum class TaskStatus { Running, RanToCompletion, Faulted };

namespace detail {

// Queues `job` on the worker pool. An exception that leaves a job is written to standard error and
// the worker goes on.
void RunOnWorker(std::function<void()> job);
// Runs `job` on the timer thread once `delay` has passed. Jobs due at one time run in the order queued;
// an exception that leaves a job is written to standard error. Jobs still pending at process exit are
// dropped.
void RunAfter(std::chrono::milliseconds delay, std::function<void()> job);

// The state every task has: status, exception, waiting and continuations.
class TaskCore {
  public:
    TaskStatus Status() const;
    bool IsCompleted() const { return Status() != TaskStatus::Running; }
    bool IsFaulted() const { return Status() == TaskStatus::Faulted; }
    // Blocks until the task has completed. Never raises.
    void Wait() const;
    // The exception the work threw; null unless faulted. Waits first.
    std::exception_ptr Exception() const;

  protected:
    TaskCore() = default;
    ~TaskCore() = default;

    // Called once by the work, after the result is stored: completes and releases the continuations.
    void Complete(std::exception_ptr error);
    // Registers `run` against the calling thread's context (see ContinueWith).
    void AddContinuation(std::function<void()> run);
    // Waits, then rethrows the work's exception if there was one.
    void WaitAndRethrow() const;

  private:
    struct Continuation {
        SynchronizationContext* context;
        std::function<void()> run;
    };

    mutable std::mutex mutex_;
    mutable std::condition_variable completed_;
    TaskStatus status_ = TaskStatus::Running;
    std::exception_ptr error_;
    std::vector<Continuation> continuations_;
};

}  // namespace detail

template <class T>
class Task;

// Awaits a result-less task: what an asynchronous method asks of the task it awaits. Keeps the task
// alive.
class TaskAwaiter final : public Object {
  public:
    // Raises ArgumentNullError for a null task.
    explicit TaskAwaiter(Ref<Task<void>> task);

    bool IsCompleted() const;
    // Waits for the task, then rethrows its work's exception if there was one.
    void GetResult() const;
    // Runs `continuation` once the task has completed, posted to the SynchronizationContext current on
    // the calling thread (see Task::ContinueWith). Raises ArgumentNullError for an empty function.
    void OnCompleted(std::function<void()> continuation) const;

  private:
    Ref<Task<void>> task_;
};

template <class T>
class Task final : public Object, public detail::TaskCore {
    struct Key {};
    using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

  public:
    explicit Task(Key) {}

    // Starts `work` on a worker thread. Raises ArgumentNullError for an empty function.
    static Ref<Task> Run(std::function<T()> work) {
        ThrowIfNull(!work, "work");
        auto task = std::make_shared<Task>(Key{});
        detail::RunOnWorker([task, work = std::move(work)] {
            std::exception_ptr error;
            try {
                if constexpr (std::is_void_v<T>) {
                    work();
                    task->result_.emplace();
                } else {
                    task->result_.emplace(work());
                }
            } catch (...) {
                error = std::current_exception();
            }
            task->Complete(error);
        });
        return task;
    }

    // A result-less task that completes `milliseconds` after this call, from the timer thread (at once for
    // 0). Raises ArgumentError for a negative delay.
    static Ref<Task> Delay(std::int32_t milliseconds) requires std::is_void_v<T> {
        if (milliseconds < 0) {
            throw ArgumentError("Failed to start a delay of " + std::to_string(milliseconds) +
                                " ms: the delay is negative.");
        }
        auto task = std::make_shared<Task>(Key{});
        auto complete = [task] {
            task->result_.emplace();
            task->Complete(nullptr);
        };
        if (milliseconds == 0) {
            complete();
        } else {
            detail::RunAfter(std::chrono::milliseconds(milliseconds), std::move(complete));
        }
        return task;
    }

    // Runs `continuation` with this task once it has completed (at once if it has), posted to the
    // SynchronizationContext current on the calling thread; without one it runs on a worker thread.
    // Its exceptions go where that context sends them (PostQueue: the Drain handler; a worker: standard
    // error). Raises ArgumentNullError for an empty function.
    void ContinueWith(std::function<void(Task&)> continuation) {
        ThrowIfNull(!continuation, "continuation");
        auto self = std::static_pointer_cast<Task>(shared_from_this());
        AddContinuation([self, continuation = std::move(continuation)] { continuation(*self); });
    }

    // Waits, then gives the result or rethrows the work's exception. The reference lives as the task.
    decltype(auto) Result() const {
        WaitAndRethrow();
        if constexpr (!std::is_void_v<T>) {
            return static_cast<const T&>(*result_);
        }
    }

    // A new awaiter over this task.
    Ref<TaskAwaiter> GetAwaiter() requires std::is_void_v<T> {
        return std::make_shared<TaskAwaiter>(std::static_pointer_cast<Task>(shared_from_this()));
    }

  private:
    std::optional<Stored> result_;  // written once by the work before Complete
};

}  // namespace gh::lang
