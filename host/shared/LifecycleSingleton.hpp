// The host's persistent component on which the frame-stepped tasks run their routines. Each instance
// makes itself `Ins` when it is created (the one created last wins; an earlier one stays alive with
// its routines but is no longer reached through Ins) and keeps its scene object across scene loads.
// Ins holds a strong reference; test it with engine::IsAlive.
#pragma once

#include "platform/engine/Component.hpp"

namespace gh::host {

class LifecycleSingleton : public engine::Component {
  public:
    LifecycleSingleton() = default;

    // The singleton created last; null until the first one is created. Scripts may read and write it.
    static inline lang::Ref<LifecycleSingleton> Ins;

  protected:
    void Awake() override;
};

}  // namespace gh::host
