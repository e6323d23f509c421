// The abstract frame-stepped task: start and stop, a finish with a success flag, progress with a
// weight, and three callback lists fired by the end steps. A concrete task fills in OnStart, OnStop and
// OnDispose. Every task routine runs on host::LifecycleSingleton::Ins, so tasks live across scene loads;
// stopping every routine on it (hand-over, restart) leaves a running task busy with no end steps until
// Stop.
//
// The end steps, at the first step after the status became idle: ReportProgress(1), the callbacks
// without argument, the callbacks taking the task (the list read after the first list ran), OnStop,
// clearing the three lists, OnDispose. A failure anywhere leaves the later steps undone.
//
// Callback lists: adding removes the callback's last occurrence and appends it, in one swap, so
// concurrent adds from several threads never put one callback in twice; a null callback changes
// nothing. Everything else is main-thread only.
//
// Ownership: a running task is held by its routine (and the concrete task's own routines); the lists
// hold their callbacks' targets until cleared or until the task goes.
#pragma once

#include <memory>
#include <string>

#include "platform/lang/AtomicDelegate.hpp"
#include "platform/lang/Delegate.hpp"
#include "platform/lang/Error.hpp"
#include "tasks/MEnumerator.hpp"

namespace gh::engine {
class Routine;
}

namespace gh::tasks {

class MAsyncTask : public MEnumerator {
  public:
    static constexpr std::string_view kTypeName = "Main.MAsyncTask";

    using FinishedCallback = lang::Delegate<void()>;
    using TaskCallback = lang::Delegate<void(lang::Ref<MAsyncTask>)>;
    using ProgressCallback = lang::Delegate<void(float)>;

    MAsyncTask() = default;
    MAsyncTask(const MAsyncTask&) = delete;
    MAsyncTask& operator=(const MAsyncTask&) = delete;

    // After a failed finish the task keeps running (busy, firing nothing) until Stop.
    bool BlockIfError = false;
    // The result of the last finish; nothing resets it when a run starts.
    bool Success = false;
    // The last reported progress, already multiplied by progressWeight.
    float progress = 0.0f;
    float progressWeight = 1.0f;
    // Read and written by nothing in the host.
    float timeout = 0.0f;

    // When idle, starts the task (see SetStart); when busy, nothing. Raises what SetStart raises.
    lang::Ref<MAsyncTask> Start(bool callOnStartNextFrame);
    // Makes the task idle, busy or not; the end steps run at its routine's next step, if one still
    // steps it.
    void Stop() noexcept;

    lang::Ref<MAsyncTask> AddOnFinished(const FinishedCallback& callback);
    lang::Ref<MAsyncTask> AddOnFinished(const TaskCallback& callback);
    lang::Ref<MAsyncTask> RemoveOnFinished(const FinishedCallback& callback);
    lang::Ref<MAsyncTask> RemoveOnFinished(const TaskCallback& callback);
    // There is no removal of a progress callback: the end steps clear the list.
    lang::Ref<MAsyncTask> AddOnProgress(const ProgressCallback& callback);

    // A callback made for another parameter type as one taking the task: null stays null; a callback
    // taking exactly the task is itself; one taking a wider type (object, Main.MEnumerator,
    // Collections.IEnumerator) is wrapped with its identity kept, so it can be removed by the original.
    // Raises InvalidCastError for any other shape (a narrower task type above all).
    static TaskCallback ToTaskCallback(const lang::MulticastDelegate& callback);

    // The typed variants: the same effect, then the task as a T (InvalidCastError, after the effect,
    // when it is not one). The callback of those taking a parameter is first cast by ToTaskCallback, so
    // a callback made for a narrower T raises before anything changes.
    template <class T>
    lang::Ref<T> Start(bool callOnStartNextFrame) {
        return As<T>(Start(callOnStartNextFrame));
    }
    template <class T>
    lang::Ref<T> AddOnFinished(const FinishedCallback& callback) {
        return As<T>(AddOnFinished(callback));
    }
    template <class T, class A>
    lang::Ref<T> AddOnFinished(const lang::Delegate<void(A)>& callback) {
        return As<T>(AddOnFinished(ToTaskCallback(callback.Erased())));
    }
    template <class T>
    lang::Ref<T> RemoveOnFinished(const FinishedCallback& callback) {
        return As<T>(RemoveOnFinished(callback));
    }
    template <class T, class A>
    lang::Ref<T> RemoveOnFinished(const lang::Delegate<void(A)>& callback) {
        return As<T>(RemoveOnFinished(ToTaskCallback(callback.Erased())));
    }
    template <class T>
    lang::Ref<T> AddOnProgress(const ProgressCallback& callback) {
        return As<T>(AddOnProgress(callback));
    }

    // The task as a T; raises InvalidCastError when it is not one.
    template <class T>
    static lang::Ref<T> As(const lang::Ref<MAsyncTask>& task) {
        static_assert(std::is_base_of_v<MAsyncTask, T>, "tasks cast only to task classes");
        auto cast = std::dynamic_pointer_cast<T>(task);
        if (task && !cast) {
            ThrowNotA(*task, lang::HostTypeName<T>::value);
        }
        return cast;
    }
    [[noreturn]] static void ThrowNotA(const MAsyncTask& task, std::string_view typeName);

  protected:
    // Starts the task's routine on LifecycleSingleton::Ins without the idle test. false: status 0, then
    // the routine, whose first step (inside this call) runs OnMoveStart. true: status 1, the routine
    // (its first step only asks for the next frame), then status 0, so OnMoveStart runs on the next
    // frame. Raises InvalidOperationError when there is no live singleton, after the status was set.
    void SetStart(bool callOnStartNextFrame);
    // Records the finish: Success, then idle unless it failed with BlockIfError.
    virtual void SetFinished(bool success);
    // progress = progressWeight * value, then the progress callbacks with it.
    void ReportProgress(float value);

    virtual void OnStart() = 0;
    virtual void OnStop() = 0;
    virtual void OnDispose() = 0;

    // The task as a Ref (a task is always held by one).
    lang::Ref<MAsyncTask> Self() { return std::static_pointer_cast<MAsyncTask>(shared_from_this()); }

    // Starts `routine` on LifecycleSingleton::Ins and returns its handle; raises InvalidOperationError
    // when there is no live singleton.
    static lang::Ref<engine::Routine> StartRoutineOnSingleton(lang::Ref<lang::IEnumerator> routine);
    // Stops `routine` on LifecycleSingleton::Ins; nothing for null, an ended routine or no singleton.
    static void StopRoutineOnSingleton(const lang::Ref<engine::Routine>& routine);

  private:
    void OnMoveStart() final;
    void OnMoveEnd() final;
    void ClearCallbacks();

    lang::AtomicDelegate<void()> onFinished1_;
    lang::AtomicDelegate<void(lang::Ref<MAsyncTask>)> onFinished2_;
    lang::AtomicDelegate<void(float)> onProgress_;
};

}  // namespace gh::tasks
