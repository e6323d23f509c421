// The plain splash: once the first clip of the animator on its object has played to its end, it waits
// 1 s of scaled time and starts loading scene 1 asynchronously (the operation is not kept). It reaches
// its steps only by method name (an animation event, then a delayed call), so the names in `Methods`
// are its contract with the engine. An object without an animator, an animator without a controller
// or a controller without clips hooks nothing: the splash then never moves on, and says nothing.
#pragma once

#include "platform/engine/Component.hpp"
#include "platform/engine/MethodTable.hpp"

namespace gh::splash {

class Splash final : public engine::Component {
    void OnSplashComplete();
    void LoadNextScene();

  public:
    static inline const engine::MethodTable Methods{
        {"OnSplashComplete", &Splash::OnSplashComplete},
        {"LoadNextScene", &Splash::LoadNextScene},
    };

  protected:
    // Adds the event "OnSplashComplete" at the end of the first clip.
    void Awake() override;
};

}  // namespace gh::splash
