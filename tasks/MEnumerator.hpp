// A frame-stepped routine that is its own enumerator: the engine's routine facility steps it once per
// frame (its Current is always null), and a status value decides what each step does:
//   -1 idle (ended, or end pending): the step runs OnMoveEnd and ends the routine;
//    0 start pending: the step sets 1 and runs OnMoveStart;
//    1 running: the step does nothing and asks for the next frame;
//   any other value: the step ends the routine without OnMoveEnd.
// Stepping allocates nothing. Main-thread only; a failure of a hook leaves the step (the facility
// reports it and ends the routine).
#pragma once

#include <cstdint>

#include "platform/lang/Enumerator.hpp"
#include "platform/lang/Object.hpp"

namespace gh::tasks {

class MEnumerator : public lang::Object, public lang::IEnumerator {
  public:
    static constexpr std::string_view kTypeName = "Main.MEnumerator";

    // True while the status is not -1.
    bool busying() const noexcept { return moveNextStatus_ != -1; }

    bool MoveNext() override;
    // Always null: the facility steps a running task again on the next frame.
    lang::Value Current() const override { return {}; }
    // Does nothing.
    void Reset() override {}

  protected:
    MEnumerator() = default;

    virtual void OnMoveStart() = 0;
    virtual void OnMoveEnd() = 0;

    // Stores any value as the status.
    void SetMoveNextStatus(std::int32_t status) noexcept { moveNextStatus_ = status; }

  private:
    std::int32_t moveNextStatus_ = -1;
};

}  // namespace gh::tasks
