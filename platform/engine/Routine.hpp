// Routines: IEnumerators (usually lang::Coroutine) that a component runs, one step per resumption.
// Started by Component::StartRoutine, which runs the first step at once. After each step, the
// enumerator's Current says when the next step runs; every later step runs in the routines phase of
// a frame (Player.hpp) and never twice in one frame:
// - null, or a value of any other kind: the next frame;
// - WaitForSeconds: the first frame whose scaled time reaches the yield's time plus the seconds;
// - WaitForSecondsRealtime: the same on the real clock;
// - a CustomYieldInstruction (AsyncOperation, WaitUntil, WaitWhile, ...): the first frame in which its
//   KeepWaiting() is false;
// - a Routine handle: the first frame after the one in which that routine ended;
// - another IEnumerator: run as a nested routine: its first step runs at once, within the same step;
//   the routine continues with the nested one's waits, and when the nested one ends the outer one
//   resumes at once, within the same step.
// Waits on a clock are due within a microsecond of their time (this absorbs the float rounding of the
// requested seconds).
//
// A step that raises ends the whole routine (nested ones included); the failure is reported on the
// error log and to the failure observer, and not passed on. Stopping ends a routine at once; when a
// step stops its own routine, that step still runs to its next yield and nothing after it.
// Ownership: the engine and the component hold the routine while it runs; the handle only observes.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/lang/Enumerator.hpp"
#include "platform/lang/Object.hpp"

namespace gh::engine {

class Component;
class CustomYieldInstruction;

namespace detail {
struct RoutineRunner;
}

// Aligned to a cache line: the fields a routines phase reads for a routine that steps every frame
// (done, wait, last step, running enumerator) sit in the object's first line.
class alignas(64) Routine final : public lang::Object {
  public:
    // True once the routine ended, failed or was stopped.
    bool IsDone() const noexcept { return done_; }

  private:
    friend struct detail::RoutineRunner;

    enum class Wait : std::uint8_t { NextFrame, ScaledSeconds, RealSeconds, Instruction, OtherRoutine };

    bool done_ = false;
    Wait wait_ = Wait::NextFrame;
    long long lastStepFrame_ = -1;
    // The running enumerator: the top of the nest (null once the bottom one ended).
    lang::Ref<lang::IEnumerator> top_;
    // The enumerators below it, bottom first: each yielded the one above it and resumes when it ends.
    std::vector<lang::Ref<lang::IEnumerator>> outer_;
    Component* owner_ = nullptr;
    double due_ = 0.0;
    lang::Ref<CustomYieldInstruction> instruction_;
    lang::Ref<Routine> awaited_;
    long long endFrame_ = -1;
};

}  // namespace gh::engine
