/*
 * Publishes each awakened instance through Ins, then marks its scene object to outlive scene
 * loads.
 */
#include "host/shared/LifecycleSingleton.hpp"

#include "platform/engine/SceneObject.hpp"

namespace gh::host {

void LifecycleSingleton::Awake() {
    Ins = std::static_pointer_cast<LifecycleSingleton>(shared_from_this());
    GetSceneObject()->DontDestroyOnLoad();
}

}  // namespace gh::host
