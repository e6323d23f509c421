// The entry component: sits on the scene object named "Entry" of the scene with build index 1 and puts
// the host's components on that object. When created it fixes the target frame rate at 60 and keeps its
// object across scene loads; before its first frame it adds the lifecycle singleton, then the starter
// host. It handles the hand-over ("OnStartNextCall": the starter host disposed and destroyed, a game host
// added with the configuration) and the restart ("OnStartRestartCall": the starter host disposed and
// destroyed at once, a new one added two frames later). Its boot hook runs RunningEnvironment::Init once
// before the first scene loads: linking this component registers it with the engine's start-up hook.
#pragma once

#include "host/shared/GameEntryConfig.hpp"
#include "platform/engine/Component.hpp"
#include "platform/engine/MethodTable.hpp"
#include "platform/lang/Coroutine.hpp"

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

    // `data` is taken as the configuration when it is a GameEntryConfig, else as none.
    void OnStartNextCall(lang::Value data);
    // Disposes of and destroys a starter host on the object, then adds a game host with `config`. An
    // error of the starter script's "Dispose" ends this before anything is removed or added.
    void EntryGame(const lang::Ref<GameEntryConfig>& config);
    // Starts ReStart on this component, so stopping the singleton's routines does not reach it.
    void OnStartRestartCall();
    // At once: disposes of and destroys a starter host on the object; two frames later adds a new one.
    lang::Ref<lang::Coroutine> ReStart();
    // Disposes of and destroys the starter host on the object, if there is one.
    void RemoveStarter();

  public:
    static inline const engine::MethodTable Methods{
        {"OnStartNextCall", &Entry::OnStartNextCall},
        {"OnStartRestartCall", &Entry::OnStartRestartCall},
    };
};

}  // namespace gh::host
