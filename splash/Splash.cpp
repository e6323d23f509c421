/*
 * Chains its steps through strings that must match the keys in `Methods`: the clip's event name,
 * then the name given to the delayed call.
 */
#include "splash/Splash.hpp"

#include "platform/engine/Animation.hpp"
#include "platform/engine/Scene.hpp"
#include "platform/engine/SceneObject.hpp"
#include "splash/ClipHook.hpp"

namespace gh::splash {

void Splash::Awake() {
    const auto object = GetSceneObject();
    // A missing scene object becomes a null animator, which the hook ignores.
    detail::AddEventAtEndOfFirstClip(object ? object->GetComponent<engine::Animator>() : nullptr,
                                     "OnSplashComplete");
}

void Splash::OnSplashComplete() {
    Invoke("LoadNextScene", 1.0f);
}

void Splash::LoadNextScene() {
    engine::SceneManager::LoadSceneAsync(1);
}

}  // namespace gh::splash
