// Starting, stepping and stopping routines (a friend of Routine). Not a public header.
#pragma once

#include "platform/engine/Routine.hpp"
#include "platform/engine/detail/EngineState.hpp"

namespace gh::engine::detail {

struct RoutineRunner {
    // Makes the routine, registers it with `owner` and the engine and runs its first step.
    static lang::Ref<Routine> Start(EngineState& e, Component& owner,
                                    lang::Ref<lang::IEnumerator> enumerator);
    // Steps every routine whose wait is over and that has not stepped in this frame.
    static void RunPhase(EngineState& e);
    // Ends the routine at once, releasing its enumerators and its wait; no effect when done.
    static void Stop(Routine& r) noexcept;
    static Component* Owner(const Routine& r) noexcept { return r.owner_; }

  private:
    static void Step(EngineState& e, Routine& r);
    static bool Ready(EngineState& e, Routine& r);
    // Sets the wait from the top enumerator's Current; returns the enumerator to nest, if any.
    static lang::Ref<lang::IEnumerator> Await(EngineState& e, Routine& r, const lang::Value& current);
    static void Fail(Routine& r, std::exception_ptr error) noexcept;
};

}  // namespace gh::engine::detail
