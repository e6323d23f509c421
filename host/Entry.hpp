// The entry component: sits on the scene object named "Entry" of the scene with build index 1 and puts
// the host's components on that object. When created it fixes the target frame rate at 60 and keeps
// its object across scene loads; before its first frame it adds the lifecycle singleton (and, with the
// start-up road, the starter host). Its boot hook runs RunningEnvironment::Init once before the first
// scene loads: linking this component registers it with the engine's start-up hook.
#pragma once

#include "platform/engine/Component.hpp"

namespace gh::host {

class Entry : public engine::Component {
  public:
    Entry() = default;

    // Name of the scene object that carries this component.
    static constexpr const char* kObjectName = "Entry";

  protected:
    void Awake() override;
    void Start() override;

  private:
    // Registered with the engine's start-up hook.
    static void BeforeSceneLoad();
    friend struct EntryBootRegistration;
};

}  // namespace gh::host
