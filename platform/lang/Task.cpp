// The worker pool, the delay timer and the task state machine.
//
// The pool owns a fixed set of threads and one job queue; it is a function-local static, so it starts
// on the first task and its destructor (at exit) lets the workers finish the queue, then joins them.
// A task completes under its own lock and, under the same lock, posts its context continuations: so a
// thread that returns from Wait() finds them already queued on its context. Continuations without a
// context run after the lock is released (they may call Result()). A delay completes on the timer
// thread, so its contextless continuations run there.
#include <algorithm>
#include <deque>
#include <iostream>
#include <map>
#include <thread>

#include "platform/lang/Error.hpp"
#include "platform/lang/Task.hpp"

namespace gh::lang::detail {

namespace {

void ReportJobError(std::exception_ptr error) noexcept {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        std::cerr << "Failed to run worker job: " << e.what() << '\n';
    } catch (...) {
        std::cerr << "Failed to run worker job: it threw a non-standard exception.\n";
    }
}

void RunContained(const std::function<void()>& job) noexcept {
    try {
        job();
    } catch (...) {
        ReportJobError(std::current_exception());
    }
}

class WorkerPool {
  public:
    WorkerPool() {
        const unsigned count = std::clamp(std::thread::hardware_concurrency(), 2u, 4u);
        for (unsigned i = 0; i < count; ++i) {
            threads_.emplace_back([this] { Work(); });
        }
    }
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;
    ~WorkerPool() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        ready_.notify_all();
        for (auto& t : threads_) {
            t.join();
        }
    }

    void Post(std::function<void()> job) {
        {
            std::lock_guard lock(mutex_);
            jobs_.push_back(std::move(job));
        }
        ready_.notify_one();
    }

  private:
    void Work() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(mutex_);
                ready_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
                if (jobs_.empty()) {
                    return;
                }
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            RunContained(job);
        }
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

// One thread that runs jobs at their deadlines, started on first use; at exit it stops without running
// the jobs still pending.
class Timer {
  public:
    Timer() : thread_([this] { Work(); }) {}
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;
    ~Timer() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

    void Post(std::chrono::steady_clock::time_point due, std::function<void()> job) {
        {
            std::lock_guard lock(mutex_);
            jobs_.emplace(Key{due, sequence_++}, std::move(job));
        }
        changed_.notify_all();
    }

  private:
    struct Key {
        std::chrono::steady_clock::time_point due;
        std::uint64_t sequence;
        bool operator<(const Key& o) const { return due != o.due ? due < o.due : sequence < o.sequence; }
    };

    void Work() {
        std::unique_lock lock(mutex_);
        while (!stopping_) {
            if (jobs_.empty()) {
                changed_.wait(lock);
                continue;
            }
            auto first = jobs_.begin();
            if (std::chrono::steady_clock::now() < first->first.due) {
                changed_.wait_until(lock, first->first.due);
                continue;
            }
            std::function<void()> job = std::move(first->second);
            jobs_.erase(first);
            lock.unlock();
            RunContained(job);
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<Key, std::function<void()>> jobs_;
    std::uint64_t sequence_ = 0;
    bool stopping_ = false;
    std::thread thread_;  // last: started once the rest is ready
};

WorkerPool& Pool() {
    static WorkerPool pool;
    return pool;
}

}  // namespace

void RunOnWorker(std::function<void()> job) {
    Pool().Post(std::move(job));
}

void RunAfter(std::chrono::milliseconds delay, std::function<void()> job) {
    static Timer timer;
    timer.Post(std::chrono::steady_clock::now() + delay, std::move(job));
}

TaskStatus TaskCore::Status() const {
    std::lock_guard lock(mutex_);
    return status_;
}

void TaskCore::Wait() const {
    std::unique_lock lock(mutex_);
    completed_.wait(lock, [this] { return status_ != TaskStatus::Running; });
}

std::exception_ptr TaskCore::Exception() const {
    std::unique_lock lock(mutex_);
    completed_.wait(lock, [this] { return status_ != TaskStatus::Running; });
    return error_;
}

void TaskCore::WaitAndRethrow() const {
    if (std::exception_ptr error = Exception()) {
        std::rethrow_exception(error);
    }
}

void TaskCore::Complete(std::exception_ptr error) {
    std::vector<Continuation> onWorker;
    {
        std::lock_guard lock(mutex_);
        error_ = std::move(error);
        status_ = error_ ? TaskStatus::Faulted : TaskStatus::RanToCompletion;
        for (Continuation& c : continuations_) {
            if (c.context) {
                c.context->Post(std::move(c.run));
            } else {
                onWorker.push_back(std::move(c));
            }
        }
        continuations_.clear();
    }
    completed_.notify_all();
    for (const Continuation& c : onWorker) {
        RunContained(c.run);
    }
}

void TaskCore::AddContinuation(std::function<void()> run) {
    SynchronizationContext* context = SynchronizationContext::Current();
    {
        std::lock_guard lock(mutex_);
        if (status_ == TaskStatus::Running) {
            continuations_.push_back(Continuation{context, std::move(run)});
            return;
        }
    }
    if (context) {
        context->Post(std::move(run));
    } else {
        RunOnWorker(std::move(run));
    }
}

}  // namespace gh::lang::detail

namespace gh::lang {

TaskAwaiter::TaskAwaiter(Ref<Task<void>> task) : task_(std::move(task)) {
    ThrowIfNull(!task_, "task");
}

bool TaskAwaiter::IsCompleted() const {
    return task_->IsCompleted();
}

void TaskAwaiter::GetResult() const {
    task_->Result();
}

void TaskAwaiter::OnCompleted(std::function<void()> continuation) const {
    ThrowIfNull(!continuation, "continuation");
    task_->ContinueWith([continuation = std::move(continuation)](Task<void>&) { continuation(); });
}

}  // namespace gh::lang
