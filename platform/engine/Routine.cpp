// Routine stepping. A routine keeps a nest of enumerators: the bottom one is the routine that was
// started, each one above it was yielded by the one below and runs nested; the top one is the running
// enumerator. A step resumes the top enumerator; when it ends, the one below resumes within the same step.
//
// Hazard: a step may stop its own routine or destroy its component, which releases the nest. The step
// therefore takes the running enumerator out of the routine for its MoveNext and Current (a move: no
// count changes per step), so its coroutine frame is destroyed only after they have returned, and puts
// it back when the routine goes on; every state check after a call out goes through `done_`. A wait's
// KeepWaiting may do the same, so it runs on a Ref of its own.
//
// Invariant: an ended routine holds nothing (no enumerator, no wait). Releasing those runs arbitrary
// code (frame locals, a wait's captures, a script domain), which may start or stop routines; it happens
// where the routine ends, never while a routine list is being erased.
#include <algorithm>

#include "platform/engine/YieldInstruction.hpp"
#include "platform/engine/detail/RoutineRunner.hpp"

namespace gh::engine::detail {

lang::Ref<Routine> RoutineRunner::Start(EngineState& e, Component& owner,
                                        lang::Ref<lang::IEnumerator> enumerator) {
    auto r = std::make_shared<Routine>();
    r->owner_ = &owner;
    r->top_ = std::move(enumerator);
    auto& own = ComponentAccess::Routines(owner);
    std::erase_if(own, [](const lang::Ref<Routine>& x) { return x->done_; });
    own.push_back(r);
    e.routines.push_back(r);
    Step(e, *r);
    return r;
}

void RoutineRunner::Stop(Routine& r) noexcept {
    if (r.done_) {
        return;
    }
    r.done_ = true;
    r.owner_ = nullptr;
    const EngineState* e = CurrentState();
    r.endFrame_ = e != nullptr ? e->frameCount : 0;
    // Moved out first: releasing a frame or a wait may run code that looks at this routine.
    auto outer = std::move(r.outer_);
    r.outer_.clear();
    lang::Ref<lang::IEnumerator> top = std::move(r.top_);
    const lang::Ref<CustomYieldInstruction> instruction = std::move(r.instruction_);
    const lang::Ref<Routine> awaited = std::move(r.awaited_);
    // Bottom first, then the wait.
    outer.clear();
    top.reset();
}

void RoutineRunner::Fail(Routine& r, std::exception_ptr error) noexcept {
    Component* owner = r.owner_;
    Stop(r);
    ReportFailure(owner, "routine", std::move(error));
}

lang::Ref<lang::IEnumerator> RoutineRunner::Await(EngineState& e, Routine& r, const lang::Value& current) {
    r.wait_ = Routine::Wait::NextFrame;
    r.instruction_.reset();
    r.awaited_.reset();
    if (!current.Is<lang::ObjectRef>()) {
        return nullptr;
    }
    const lang::ObjectRef object = current.Get<lang::ObjectRef>();
    if (auto other = std::dynamic_pointer_cast<Routine>(object)) {
        r.wait_ = Routine::Wait::OtherRoutine;
        r.awaited_ = std::move(other);
    } else if (auto seconds = std::dynamic_pointer_cast<WaitForSeconds>(object)) {
        r.wait_ = Routine::Wait::ScaledSeconds;
        r.due_ = e.time + seconds->Seconds();
    } else if (auto real = std::dynamic_pointer_cast<WaitForSecondsRealtime>(object)) {
        r.wait_ = Routine::Wait::RealSeconds;
        r.due_ = e.clock->RealNow() + real->Seconds();
    } else if (auto instruction = std::dynamic_pointer_cast<CustomYieldInstruction>(object)) {
        r.wait_ = Routine::Wait::Instruction;
        r.instruction_ = std::move(instruction);
    } else if (auto nested = std::dynamic_pointer_cast<lang::IEnumerator>(object)) {
        return nested;
    }
    return nullptr;
}

void RoutineRunner::Step(EngineState& e, Routine& r) {
    r.lastStepFrame_ = e.frameCount;
    while (!r.done_) {
        if (!r.top_) {
            Stop(r);  // releases the last wait here, not in a list's erase
            return;
        }
        // Out of the routine while it runs (see the hazard above); back in below when the routine goes on.
        lang::Ref<lang::IEnumerator> top = std::move(r.top_);
        bool more = false;
        try {
            more = top->MoveNext();
        } catch (...) {
            Fail(r, std::current_exception());
            return;
        }
        if (r.done_) {
            return;  // stopped by its own step; `top` releases the frame on return
        }
        if (!more) {
            if (!r.outer_.empty()) {
                r.top_ = std::move(r.outer_.back());
                r.outer_.pop_back();
            }
            continue;
        }
        lang::Ref<lang::IEnumerator> nested;
        try {
            const lang::Value current = top->Current();
            if (r.done_) {
                return;  // stopped by its own Current: nothing after it
            }
            nested = Await(e, r, current);
            if (nested &&
                (nested == top || std::find(r.outer_.begin(), r.outer_.end(), nested) != r.outer_.end())) {
                throw lang::InvalidOperationError(
                    "Failed to nest routine: it is already running in this routine.");
            }
        } catch (...) {
            Fail(r, std::current_exception());
            return;
        }
        if (nested) {
            r.outer_.push_back(std::move(top));
            r.top_ = std::move(nested);
        } else {
            r.top_ = std::move(top);
            return;
        }
    }
}

bool RoutineRunner::Ready(EngineState& e, Routine& r) {
    switch (r.wait_) {
        case Routine::Wait::NextFrame:
            return true;
        case Routine::Wait::ScaledSeconds:
            return e.time + kTimeTolerance >= r.due_;
        case Routine::Wait::RealSeconds:
            return e.clock->RealNow() + kTimeTolerance >= r.due_;
        case Routine::Wait::Instruction: {
            // Kept: KeepWaiting may stop this routine, which releases the instruction.
            const lang::Ref<CustomYieldInstruction> instruction = r.instruction_;
            return !instruction->KeepWaiting();
        }
        case Routine::Wait::OtherRoutine:
            return r.awaited_->done_ && r.awaited_->endFrame_ < e.frameCount;
    }
    return true;
}

void RoutineRunner::RunPhase(EngineState& e) {
    // Routines started during this phase are past `count` and wait for the next frame.
    const std::size_t count = e.routines.size();
    // Each routine and its running enumerator live apart on the heap: both are fetched a few routines
    // ahead, so a long list does not wait on memory at every step.
    constexpr std::size_t kAhead = 8;
    for (std::size_t i = 0; i < std::min(count, kAhead); ++i) {
        __builtin_prefetch(e.routines[i].get());
    }
    // The list holds every routine until the erase below (it only grows meanwhile), so a plain pointer
    // stays valid across the steps, which may append to the list.
    for (std::size_t i = 0; i < count; ++i) {
        if (i + kAhead < count) {
            __builtin_prefetch(e.routines[i + kAhead].get());
        }
        if (i + kAhead / 2 < count) {
            __builtin_prefetch(e.routines[i + kAhead / 2]->top_.get());
        }
        Routine* r = e.routines[i].get();
        if (r->done_ || r->lastStepFrame_ >= e.frameCount) {
            continue;
        }
        bool ready = false;
        try {
            ready = Ready(e, *r);
        } catch (...) {
            Fail(*r, std::current_exception());
            continue;
        }
        if (ready && !r->done_) {
            Step(e, *r);
        }
    }
    // Ended routines hold nothing, so dropping the last Ref to one here runs no code.
    std::erase_if(e.routines, [](const lang::Ref<Routine>& r) { return r->done_; });
}

}  // namespace gh::engine::detail
