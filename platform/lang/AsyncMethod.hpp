// Asynchronous methods: a method written as a state machine whose step (MoveNext) runs until its next
// await, and the builder of a result-less ("void") asynchronous method that starts the machine, resumes
// it when an awaited task completes and reports its failure.
//
// Where things run: Start steps the machine on the calling thread; a step after an await runs as a
// continuation on the SynchronizationContext current where AwaitOnCompleted was called (the engine's
// main thread: its main-thread queue, drained each frame; no context: a worker thread). A failure of
// the method (SetException) is posted, as a callback that rethrows it, to the context current when the
// builder was made, so it reaches whatever that context does with its callbacks' errors (the engine:
// its error log and failure observer); without a context it is written to standard error, as a worker
// job's exception is.
//
// Ownership: a pending continuation holds its machine (and so whatever holds the machine's script
// side) and lets it go as soon as the step it ran returns. A machine stored with SetStateMachine is
// held until the method completes (SetResult or SetException).
// Hazard: as with tasks, a context must outlive every builder made while it was current.
#pragma once

#include <exception>

#include "platform/lang/Object.hpp"
#include "platform/lang/SynchronizationContext.hpp"
#include "platform/lang/Task.hpp"

namespace gh::lang {

// The state machine of an asynchronous method.
class IAsyncStateMachine {
  public:
    virtual ~IAsyncStateMachine() = default;
    // Runs the method up to its next await or its end. Errors of the step propagate to the caller.
    virtual void MoveNext() = 0;
    // Hands the machine the reference that its builder keeps of it.
    virtual void SetStateMachine(Ref<IAsyncStateMachine> machine) = 0;
};

class AsyncVoidMethodBuilder final : public Object {
    struct Key {};

  public:
    explicit AsyncVoidMethodBuilder(Key, SynchronizationContext* context) noexcept : context_(context) {}

    // A builder that reports failures to the calling thread's current context (see above).
    static Ref<AsyncVoidMethodBuilder> Create();

    // Runs the machine's first step inside this call; the step's errors propagate. Keeps no reference.
    // Raises ArgumentNullError for a null machine.
    void Start(const Ref<IAsyncStateMachine>& machine);
    // Steps `machine` once the awaiter's task has completed, as a continuation on the calling thread's
    // context; the continuation holds the machine until that step returns. Its errors go where the
    // context sends a callback's errors. Raises ArgumentNullError for a null awaiter or machine.
    void AwaitOnCompleted(const Ref<TaskAwaiter>& awaiter, const Ref<IAsyncStateMachine>& machine);
    // The method has ended: releases the stored machine.
    void SetResult();
    // The method has failed with `error`: posts its report (see above) and releases the stored machine.
    // Raises ArgumentNullError for a null error.
    void SetException(std::exception_ptr error);
    // Stores `machine` until the method completes. Raises ArgumentNullError for a null machine.
    void SetStateMachine(Ref<IAsyncStateMachine> machine);

    // The machine stored by SetStateMachine; null before and after completion.
    const Ref<IAsyncStateMachine>& StateMachine() const noexcept { return machine_; }

  private:
    SynchronizationContext* const context_;  // current when the builder was made; may be null
    Ref<IAsyncStateMachine> machine_;
};

}  // namespace gh::lang
