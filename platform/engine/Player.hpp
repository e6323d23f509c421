// The Player owns the whole engine state: scene objects, scenes, clocks, the frame loop, routines,
// delayed calls and the main-thread queue. Host code reaches it through the static facades
// (SceneObject::Find, Time, Application, SceneManager, Random), so exactly one Player is current at a
// time: constructing one makes it current, destroying it clears that, and constructing a second while
// one is current raises InvalidOperationError. Tests make a fresh Player per test. The thread that
// constructs the player is its main thread; every engine call belongs there, except posting to
// MainThreadQueue().
//
// Frame order (Step):
//   1. clocks advance (frame count, scaled/unscaled/real clocks, delta times);
//   2. pending asynchronous scene loads complete; then web requests in flight move forward (one
//      non-blocking transfer pass) and those that finished complete, so a routine waiting on one
//      resumes in this frame's step 7;
//   3. posted main-thread callbacks run (the PostQueue, drained once);
//   4. delayed calls that are due run (Component::Invoke), in due order;
//   5. Start of components added since the last Start phase (those added during this phase wait);
//   6. physics steps: FixedUpdate passes, one per FixedDeltaTime of scaled time the physics clock is
//      behind the scaled clock (zero or more);
//   7. routines whose wait is over take their next step;
//   8. Update;   9. animation: enabled animators advance their clips and deliver the events passed
//      (Animation.hpp);  10. LateUpdate;
//  11. end of frame: destroyed objects are released; a requested quit delivers OnApplicationQuit and
//      ends the loop;
//  12. the real-time mode sleeps to keep the target frame rate.
// Every callback, posted callback, delayed call and routine step is guarded: a failure is reported
// (error log and failure observer) and the frame goes on.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "platform/engine/Scene.hpp"
#include "platform/lang/SynchronizationContext.hpp"
#include "platform/lang/Text.hpp"

namespace gh::engine {

class Component;

namespace detail {
struct EngineState;
}

struct PlayerOptions {
    enum class Mode {
        // Every frame lasts frameTime (unscaled) and advances the real clock by realTimeStep; frames
        // never sleep. Results do not depend on the machine.
        Deterministic,
        // Frame times come from the steady clock (a frame's delta is capped at 1/3 s) and frames are
        // paced to Application::TargetFrameRate().
        RealTime,
    };
    Mode mode = Mode::Deterministic;
    double frameTime = 1.0 / 60.0;
    // Negative: the same as frameTime.
    double realTimeStep = -1.0;
    float fixedDeltaTime = 0.02f;
    std::uint32_t randomSeed = 0;
};

// Called with the component whose callback or routine failed and the error's message.
using FailureObserver = std::function<void(const lang::Ref<Component>& component, std::string_view message)>;

class Player {
  public:
    // Makes this player current and its main-thread queue the calling thread's
    // SynchronizationContext. Raises InvalidOperationError when a player is already current.
    explicit Player(PlayerOptions options = {});
    // Destroys every remaining object (OnDisable and OnDestroy delivered), restores the thread's
    // previous context and clears the current player.
    ~Player();
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    // The current player, or null.
    static Player* Current() noexcept;

    // Registers (or replaces) the builder of a scene. Raises ArgumentError for a negative index and
    // ArgumentNullError for an empty builder.
    void RegisterScene(int buildIndex, lang::Text name, SceneBuilder builder);

    // Starts the player: runs the start-up hooks, then loads the first scene: build index 0 when that
    // is registered (no scene otherwise), or `firstScene`, which must be registered (ArgumentError).
    // Raises InvalidOperationError when already started.
    void Start();
    void Start(int firstScene);

    // Runs one frame (starting the player first if needed). Returns false, running nothing, once the
    // loop has ended. Raises InvalidOperationError when called from inside a frame.
    bool Step();
    // Runs up to `frames` frames; false when the loop ended.
    bool RunFrames(int frames);
    // Runs frames until `predicate` holds (tested before each frame) or `maxFrames` ran; returns
    // whether it holds.
    bool RunUntil(const std::function<bool()>& predicate, int maxFrames);
    // Runs frames until the loop ends (Application::Quit).
    void Run();
    // Started and not ended.
    bool IsRunning() const noexcept;

    // Device events, delivered inside the call to every enabled component, in object creation order.
    void DeliverFocus(bool hasFocus);
    void DeliverPause(bool paused);

    // Deterministic mode: how far the real clock advances per frame from now on. Raises ArgumentError
    // when negative, InvalidOperationError in the real-time mode.
    void SetRealTimeStep(double seconds);

    // Observer of failures in callbacks, delayed calls, messages and routine steps (after the error
    // line). Empty: none.
    void SetFailureObserver(FailureObserver observer);

    // The main thread's queue: Post is callable from any thread; callbacks run in step 3.
    lang::PostQueue& MainThreadQueue() noexcept;

  private:
    std::unique_ptr<detail::EngineState> state_;
};

}  // namespace gh::engine
