// One worker thread, started at the first hand-over, takes states from a queue in order and moves each
// closed job to a finished list. The worker never touches a context: the dropping thread posts a callback
// to its own context that releases its finished jobs and posts itself again while any of its jobs is still
// closing (a context that goes away drops the callback; what was left is released at process exit). The
// reaper is a function-local static: at exit its destructor finishes the queue, joins the worker and
// releases what is left; a state released after that (a static holding a domain) closes at once.
#include "platform/vm/detail/StateReaper.hpp"

#include <lua.hpp>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/lang/SynchronizationContext.hpp"
#include "platform/vm/detail/DomainState.hpp"

namespace gh::vm::detail {

namespace {

thread_local std::vector<lang::ObjectRef>* tDeferred = nullptr;
thread_local lua_State* tClosing = nullptr;
std::atomic<bool> gReaperGone{false};

struct Job {
    std::unique_ptr<DomainState> state;
    lua_State* L = nullptr;
    const lang::SynchronizationContext* context = nullptr;  // compared, never called, on the worker
    std::vector<lang::ObjectRef> released;                  // what the state's finalizers let go of
};

class Reaper {
  public:
    ~Reaper() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        if (worker_.joinable()) {
            worker_.join();
        }
        gReaperGone = true;
        finished_.clear();
    }

    void Add(Job job) {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(std::move(job));
            ++added_;
            if (!worker_.joinable()) {
                worker_ = std::thread([this] { Run(); });
            }
        }
        wake_.notify_all();
    }

    void Wait() {
        std::unique_lock lock(mutex_);
        std::uint64_t target = added_;
        done_.wait(lock, [&] { return closed_ >= target; });
    }

    // On `context`'s thread: releases its finished jobs; returns whether any of its jobs is still closing.
    bool ReleaseFinished(const lang::SynchronizationContext* context) {
        std::deque<Job> mine;
        bool pending = false;
        {
            std::lock_guard lock(mutex_);
            for (auto it = finished_.begin(); it != finished_.end();) {
                if (it->context == context) {
                    mine.push_back(std::move(*it));
                    it = finished_.erase(it);
                } else {
                    ++it;
                }
            }
            for (const Job& j : queue_) {
                pending = pending || j.context == context;
            }
            pending = pending || (closing_ && closingContext_ == context);
        }
        return pending;  // `mine` is released here, outside the lock
    }

  private:
    void Run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) {
                return;  // stopping, and nothing left
            }
            Job job = std::move(queue_.front());
            queue_.pop_front();
            closing_ = true;
            closingContext_ = job.context;
            lock.unlock();
            tDeferred = &job.released;
            CloseState(job.L, *job.state->heap);
            job.state->heap.reset();  // the state's memory goes back here, off the dropping thread
            tDeferred = nullptr;
            lock.lock();
            closing_ = false;
            finished_.push_back(std::move(job));
            ++closed_;
            done_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_, done_;
    std::deque<Job> queue_, finished_;
    std::uint64_t added_ = 0, closed_ = 0;
    bool closing_ = false;
    const lang::SynchronizationContext* closingContext_ = nullptr;
    bool stopping_ = false;
    std::thread worker_;
};

Reaper& TheReaper() {
    static Reaper reaper;
    return reaper;
}

// Runs on the context's thread: releases what the worker finished and comes back while it is not done.
void ReleaseFinishedOn(lang::SynchronizationContext* context) {
    if (!gReaperGone && TheReaper().ReleaseFinished(context)) {
        context->Post([context] { ReleaseFinishedOn(context); });
    }
}

}  // namespace

void CloseState(lua_State* L, LuaHeap& heap) {
    lua_State* outer = tClosing;
    tClosing = L;
    heap.DiscardFrees();
    lua_close(L);
    tClosing = outer;
}

bool IsClosing(lua_State* L) noexcept {
    return tClosing == L;
}

bool HandOverState(std::unique_ptr<DomainState>& s) {
    lang::SynchronizationContext* context = lang::SynchronizationContext::Current();
    if (!context || gReaperGone || !s->L) {
        return false;
    }
    lua_State* L = s->L;
    s->L = nullptr;  // finalizers that release script objects must not touch the closing state
    s->domain = nullptr;
    *static_cast<Domain**>(lua_getextraspace(L)) = nullptr;  // the state names no domain any more
    Job job;
    job.state = std::move(s);
    job.L = L;
    job.context = context;
    TheReaper().Add(std::move(job));
    context->Post([context] { ReleaseFinishedOn(context); });
    return true;
}

void WaitForReleasedStates() {
    if (!gReaperGone) {
        TheReaper().Wait();
    }
}

std::vector<lang::ObjectRef>* DeferredReleases() noexcept {
    return tDeferred;
}

}  // namespace gh::vm::detail
