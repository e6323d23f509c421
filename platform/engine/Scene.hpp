// Scenes by build index. A scene is made by its builder, a function registered with the player
// (Player::RegisterScene) that creates the scene's objects. Loading a scene destroys every live object
// not marked with DontDestroyOnLoad (each as SceneObject::Destroy, in creation order), makes the scene
// active, resets the time since load and then runs the builder. Main-thread only; every call raises
// InvalidOperationError when no player is current.
#pragma once

#include <functional>

#include "platform/engine/AsyncOperation.hpp"
#include "platform/lang/Object.hpp"
#include "platform/lang/Text.hpp"

namespace gh::engine {

using SceneBuilder = std::function<void()>;

struct Scene {
    int buildIndex = -1;
    lang::Text name;

    // False for the empty scene that is active before the first load.
    bool IsValid() const noexcept { return buildIndex >= 0; }
};

class SceneManager {
  public:
    // Loads at once, inside the call. Raises ArgumentError when no scene has that index and
    // InvalidOperationError when called from a scene builder; a builder's exception is passed on
    // (the objects it made stay).
    static void LoadScene(int buildIndex);
    // Loads at the start of the next frame (before its posted callbacks); the operation is done from
    // then on, so a routine that yields it resumes in that frame. Several requests load in request
    // order. Raises ArgumentError at once when no scene has that index; a builder's exception is
    // reported on the error log and the operation still completes.
    static lang::Ref<AsyncOperation> LoadSceneAsync(int buildIndex);
    static Scene GetActiveScene();
};

}  // namespace gh::engine
