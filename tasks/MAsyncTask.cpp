// Status changes and the end steps of a task. Hazard: every callback may restart, stop or drop the
// task; the end steps hold the task through their own Ref and act on whatever run is current when each
// step comes (a finished callback that restarts the task has the later steps act on the new run).
#include "tasks/MAsyncTask.hpp"

#include <string>

#include "host/shared/LifecycleSingleton.hpp"
#include "platform/engine/Routine.hpp"

namespace gh::tasks {

namespace {

// Parameter types wider than the task: a callback made for one of them accepts any task.
bool IsWiderThanTask(std::string_view type) {
    // These are exact type names, compared as text: a callback whose parameter type is missing
    // here is refused by ToTaskCallback.
    return type == "object" || type == MEnumerator::kTypeName || type == "Collections.IEnumerator";
}

// Removes the last occurrence of `callback`, then appends it, in one swap.
template <class Sig>
void MoveToEnd(lang::AtomicDelegate<Sig>& list, const lang::Delegate<Sig>& callback) {
    if (!callback) {
        return;
    }
    // Adding A to the list A, B gives B, A, so a repeated add moves the callback instead of making
    // it fire twice. The new list is built from `seen`, the list being replaced.
    list.Update([&](const lang::Delegate<Sig>& seen) { return (seen - callback) + callback; });
}

}  // namespace

lang::Ref<MAsyncTask> MAsyncTask::Start(bool callOnStartNextFrame) {
    // The status belongs to the task and not to a routine, so a second routine on a busy task
    // would step the same status twice per frame.
    if (!busying()) {
        SetStart(callOnStartNextFrame);
    }
    return Self();
}

void MAsyncTask::Stop() noexcept {
    // busying() turns false at once, but OnMoveEnd waits for the next MoveNext. A Start before
    // that step overwrites the -1, and the end steps of the stopped run do not come.
    SetMoveNextStatus(-1);
}

lang::Ref<MAsyncTask> MAsyncTask::AddOnFinished(const FinishedCallback& callback) {
    MoveToEnd(onFinished1_, callback);
    return Self();
}

lang::Ref<MAsyncTask> MAsyncTask::AddOnFinished(const TaskCallback& callback) {
    MoveToEnd(onFinished2_, callback);
    return Self();
}

lang::Ref<MAsyncTask> MAsyncTask::RemoveOnFinished(const FinishedCallback& callback) {
    onFinished1_.Remove(callback);
    return Self();
}

lang::Ref<MAsyncTask> MAsyncTask::RemoveOnFinished(const TaskCallback& callback) {
    onFinished2_.Remove(callback);
    return Self();
}

lang::Ref<MAsyncTask> MAsyncTask::AddOnProgress(const ProgressCallback& callback) {
    MoveToEnd(onProgress_, callback);
    return Self();
}

MAsyncTask::TaskCallback MAsyncTask::ToTaskCallback(const lang::MulticastDelegate& callback) {
    if (!callback) {
        return nullptr;
    }
    const lang::Shape& shape = callback.GetShape();
    const auto params = shape.Parameters();
    if (shape.Result().IsVoid() && params.size() == 1) {
        if (params[0].Name() == kTypeName) {
            return TaskCallback::From(callback);
        }
        if (IsWiderThanTask(params[0].Name())) {
            // Each call makes a new wrapper. The identity taken from `callback` is what lets
            // MoveToEnd and RemoveOnFinished recognise a later wrapper of the same callback.
            return TaskCallback::From(lang::MulticastDelegate::CreateWithIdentityOf(
                TaskCallback::GetShape(), callback,
                [callback](std::span<const lang::Value> args) { return callback.Invoke(args); }));
        }
    }
    // Also reached for a callback that returns a value or does not take exactly one parameter. A
    // narrower task type is refused because the list hands over its task as a plain MAsyncTask.
    throw lang::InvalidCastError("Failed to cast callback '" + shape.ToString() + "' to '" +
                                 TaskCallback::GetShape()->ToString() + "': it does not take every task.");
}

void MAsyncTask::ThrowNotA(const MAsyncTask& task, std::string_view typeName) {
    throw lang::InvalidCastError("Failed to cast task '" + task.TypeName() + "' to '" +
                                 std::string(typeName) + "': it is not one.");
}

void MAsyncTask::SetStart(bool callOnStartNextFrame) {
    if (!callOnStartNextFrame) {
        // The status must be set before the routine starts, because the first step comes inside
        // that call: with -1 still in place it would run OnMoveEnd.
        SetMoveNextStatus(0);
        StartRoutineOnSingleton(Self());
        return;
    }
    // With 1 in place the immediate first step changes nothing, and the 0 written afterwards is
    // found by the second step. The caller thus has the rest of this frame to set up the task.
    SetMoveNextStatus(1);
    StartRoutineOnSingleton(Self());
    SetMoveNextStatus(0);
}

void MAsyncTask::SetFinished(bool success) {
    Success = success;
    if (success || !BlockIfError) {
        SetMoveNextStatus(-1);
    }
}

void MAsyncTask::ReportProgress(float value) {
    // With a weight of 0.5, a finished task stores and reports 0.5, not 1.
    progress = progressWeight * value;
    if (ProgressCallback listeners = onProgress_.Load()) {
        listeners.Invoke(progress);
    }
}

void MAsyncTask::OnMoveStart() {
    // The reset comes first, so that progress reported from within OnStart is not overwritten by
    // the 0.
    ReportProgress(0.0f);
    OnStart();
}

void MAsyncTask::OnMoveEnd() {
    const lang::Ref<MAsyncTask> self = Self();
    ReportProgress(1.0f);
    if (FinishedCallback finished = onFinished1_.Load()) {
        finished.Invoke();
    }
    if (TaskCallback finished = onFinished2_.Load()) {
        finished.Invoke(self);
    }
    // OnStop must come before OnDispose: MURLRequest, for one, aborts its request in the first and
    // releases it in the second.
    OnStop();
    // Callbacks last for one completed run; a task that is started again needs them added again.
    ClearCallbacks();
    OnDispose();
}

void MAsyncTask::ClearCallbacks() {
    onFinished1_.Update([](const FinishedCallback&) { return FinishedCallback(); });
    onFinished2_.Update([](const TaskCallback&) { return TaskCallback(); });
    onProgress_.Update([](const ProgressCallback&) { return ProgressCallback(); });
}

lang::Ref<engine::Routine> MAsyncTask::StartRoutineOnSingleton(lang::Ref<lang::IEnumerator> routine) {
    const lang::Ref<host::LifecycleSingleton> ins = host::LifecycleSingleton::Ins;
    if (!engine::IsAlive(ins)) {
        throw lang::InvalidOperationError(
            "Failed to start task routine 'LifecycleSingleton.Ins': there is no live singleton.");
    }
    return ins->StartRoutine(std::move(routine));
}

void MAsyncTask::StopRoutineOnSingleton(const lang::Ref<engine::Routine>& routine) {
    const lang::Ref<host::LifecycleSingleton> ins = host::LifecycleSingleton::Ins;
    // Unlike the start, a missing singleton is no error here, since cleanup such as
    // MURLRequest::OnStop calls this.
    if (routine && engine::IsAlive(ins)) {
        ins->StopRoutine(routine);
    }
}

}  // namespace gh::tasks
