// The engine state a Player owns, shared by the engine's sources (not a public header).
//
// Invariants:
// - `listed` holds raw pointers to started, live components that declare the pass's callback, in start
//   order; a component's slot index in it is kept in the component. `lists` is what the pass reads: the
//   same places, null where the component is out of the pass (Component::TakePartIn), so leaving and
//   rejoining never move a place. Destroying a component nulls its places in both at once (no pass
//   calls it again) and its memory is kept by `graveyard` until the end of the frame, so a raw pointer
//   met during a pass is always valid. Both are compacted together, only between passes.
// - `objects` keeps every object in creation order; destroyed ones stay until the end of the frame.
// - `pendingStart` holds Refs, so a component destroyed before its Start is still valid there.
#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/engine/Animation.hpp"
#include "platform/engine/Application.hpp"
#include "platform/engine/AsyncOperation.hpp"
#include "platform/engine/Player.hpp"
#include "platform/engine/Scene.hpp"
#include "platform/engine/SceneObject.hpp"
#include "platform/engine/Shader.hpp"
#include "platform/engine/detail/ComponentAccess.hpp"
#include "platform/engine/detail/FrameClock.hpp"
#include "platform/lang/SynchronizationContext.hpp"

namespace gh::engine::detail {

// Waits on a clock are due within this many seconds of their time.
inline constexpr double kTimeTolerance = 1e-6;

class SceneLoadOperation final : public AsyncOperation {
  public:
    void Complete() noexcept { MarkDone(); }
};

class WebTransport;

struct DelayedCall {
    double due;
    std::uint64_t seq;
    long long frame;    // frame that scheduled it; it runs in a later one
    Component* target;  // null once run or cancelled
    std::string name;
    const MethodTable::Invoker* method;
};

struct EngineState {
    explicit EngineState(const PlayerOptions& opts);
    ~EngineState();

    Player* owner = nullptr;
    PlayerOptions options;
    std::unique_ptr<FrameClock> clock;
    DeterministicClock* deterministicClock = nullptr;  // the clock, in the deterministic mode

    // Clocks.
    long long frameCount = 0;
    double time = 0.0, deltaTime = 0.0, unscaledTime = 0.0, unscaledDeltaTime = 0.0;
    double timeScale = 1.0, fixedDeltaTime = 0.02, fixedTime = 0.0, sceneLoadTime = 0.0;
    bool inFixedStep = false;

    // Objects and per-frame dispatch.
    std::vector<lang::Ref<SceneObject>> objects;
    bool objectsDirty = false;
    std::vector<lang::Ref<Component>> pendingStart;
    // A pass reads its list alone (one pointer per place), so a component out of it costs no visit.
    std::array<std::vector<Component*>, 3> lists;
    std::array<std::vector<Component*>, 3> listed;
    std::array<bool, 3> listDirty{};
    std::vector<lang::Ref<Component>> graveyard;
    // Enabled animators and their playback (Animation.cpp), one slot per animator across three parallel
    // arrays: the pass advances a slot's clip time alone until it reaches its stop (the next event or the
    // clip's end). Times and stops sit apart from the pointers so the pass checks and advances them a
    // block at a time with vector instructions. Null animators until the end of the frame.
    std::vector<double> animatorTimes;
    std::vector<double> animatorStops;
    std::vector<Animator*> animators;
    bool animatorsDirty = false;
    // The clips' event revision the stops were worked out for (AnimationClip::AddEvent moves it on).
    std::uint64_t animatorEventsRevision = 0;

    // Shaders registered by name.
    std::map<std::string, lang::Ref<Shader>, std::less<>> shaders;

    // Routines and delayed calls.
    std::vector<lang::Ref<Routine>> routines;
    std::vector<DelayedCall> delayed;
    std::vector<DelayedCall> runningDelayed;
    std::uint64_t nextDelayedSeq = 0;

    // Scenes.
    struct SceneEntry {
        lang::Text name;
        SceneBuilder builder;
    };
    struct PendingLoad {
        int buildIndex;
        lang::Ref<SceneLoadOperation> operation;
    };
    std::map<int, SceneEntry> scenes;
    std::vector<PendingLoad> pendingLoads;
    Scene activeScene;
    bool buildingScene = false;

    // Application.
    lang::Text shippedAssetsPath = lang::Text::Empty();
    lang::Text persistentDataPath = lang::Text::Empty();
    RuntimePlatform platform = RuntimePlatform::Android;
    int targetFrameRate = -1;
    std::uint32_t random[4] = {};

    // Web requests in flight; made by the first Send.
    std::unique_ptr<WebTransport> web;

    // Loop.
    lang::PostQueue mainQueue;
    lang::SynchronizationContext* previousContext = nullptr;
    FailureObserver failureObserver;
    bool started = false, inFrame = false, quitRequested = false, quitting = false, ended = false;

    void LoadSceneNow(int buildIndex);
    void Link(Component& c);
    void Unlink(Component& c);
    void Schedule(Component& c, std::string_view name, const MethodTable::Invoker* method, double seconds);
    // Cancels c's delayed calls of that name (all when `name` is null).
    void CancelDelayed(Component& c, const std::string_view* name);
    // Delivers a callback to every enabled, live component that declares it (creation order).
    template <class F>
    void DeliverToAll(std::uint32_t bit, std::string_view what, F&& call);

    void BeginFrame();
    void CompletePendingLoads();
    void RunDelayedCalls();
    void RunStartPhase();
    void RunFixedSteps();
    template <FrameList Which>
    void RunList();
    void RunAnimation();
    // Advances the animator of a slot that reached its stop by `dt`, delivering the events passed.
    void RunDueAnimator(std::size_t slot, double dt);
    void CompactAnimators();
    void EndFrame();
    void FinishQuit();

    void SeedRandom(std::uint32_t seed) noexcept;
    std::uint32_t NextRandom() noexcept;
};

// The current player's state, or null.
EngineState* CurrentState() noexcept;
// The current player's state; raises InvalidOperationError "Failed to <operation>: no player is current."
EngineState& RequireState(std::string_view operation);

// Reports a failure of engine-driven code on `component` (null for code with no component): an error
// line "Failed to run <what> ...: <message>." and the failure observer. Never throws.
void ReportFailure(Component* component, std::string_view what, std::exception_ptr error) noexcept;

// Runs `f`, reporting instead of passing on a failure.
template <class F>
void Guarded(Component* component, std::string_view what, F&& f) noexcept {
    try {
        f();
    } catch (...) {
        ReportFailure(component, what, std::current_exception());
    }
}

template <class F>
void EngineState::DeliverToAll(std::uint32_t bit, std::string_view what, F&& call) {
    const std::vector<lang::Ref<SceneObject>> snapshot = objects;
    for (const auto& object : snapshot) {
        if (object->IsDestroyed()) {
            continue;
        }
        const std::vector<lang::Ref<Component>> components = object->Components();
        for (const auto& c : components) {
            // A callback may destroy or disable a later component: re-check each one.
            if (!c->IsDestroyed() && ComponentAccess::Enabled(*c) && (ComponentAccess::Callbacks(*c) & bit)) {
                Guarded(c.get(), what, [&] { call(*c); });
            }
        }
    }
}

}  // namespace gh::engine::detail
