// An operation that completes on a later frame (a scene load; other engine operations derive from
// it). Routines can yield it and resume in the first frame in which it is done. The engine completes
// it on the main thread; whoever holds the Ref keeps it.
#pragma once

#include "platform/engine/YieldInstruction.hpp"

namespace gh::engine {

class AsyncOperation : public CustomYieldInstruction {
  public:
    bool IsDone() const noexcept { return done_; }
    // 0 until the work starts, 1 once done.
    float Progress() const noexcept { return progress_; }
    bool KeepWaiting() override { return !done_; }

  protected:
    void SetProgress(float progress) noexcept { progress_ = progress; }
    void MarkDone() noexcept {
        progress_ = 1.0f;
        done_ = true;
    }

  private:
    float progress_ = 0.0f;
    bool done_ = false;
};

}  // namespace gh::engine
