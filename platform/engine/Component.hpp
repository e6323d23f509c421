// Components: the behaviour attached to a scene object. A component receives per-object callbacks from
// the engine (the virtual members below, all no-ops by default); override the ones the class needs.
// The engine builds its per-frame lists from the callbacks a class declares, so a class that does not
// override Update costs nothing in the Update pass.
//
// Lifecycle, and changes made from inside callbacks:
// - SceneObject::AddComponent<T>() constructs the component, calls Awake and then OnEnable (when the
//   component is enabled) inside the call, also when called from another component's callback. Start
//   runs at the start of the next frame's updates (before its first FixedUpdate and Update).
// - A disabled component gets no Start, FixedUpdate, Update or LateUpdate until it is enabled again;
//   it still receives messages, delayed calls and its routines keep running.
// - Destroy() marks the component destroyed at once: it tests dead (IsAlive false), leaves its object's
//   component list, its routines are stopped (their coroutine frames destroyed, except a step that is
//   running, which finishes up to its next yield) and its delayed calls cancelled; then OnDisable (when
//   OnEnable was delivered) and OnDestroy run inside the call. It receives no further callbacks. The
//   engine drops its own reference at the end of the frame; memory goes with the last Ref, so a held
//   Ref never dangles.
// - A failure (exception) in a callback is reported on the error log and to the player's failure
//   observer and is not passed on.
//
// Ownership: the scene object owns its components; a component refers back to its object weakly.
// All members are main-thread only.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/engine/EngineObject.hpp"
#include "platform/engine/MethodTable.hpp"
#include "platform/lang/Enumerator.hpp"
#include "platform/lang/Text.hpp"

namespace gh::engine {

class SceneObject;
class Routine;

namespace detail {
struct ComponentAccess;
struct EngineState;
}  // namespace detail

// The per-frame passes a component takes part in through the callbacks it declares.
enum class FramePass : std::uint8_t { FixedUpdate = 0, Update = 1, LateUpdate = 2 };

class Component : public EngineObject {
  public:
    Component() = default;
    Component(const Component&) = delete;
    Component& operator=(const Component&) = delete;
    ~Component() override = default;

    // The object this component is attached to; null before it is attached and once the object's
    // memory is gone. The object may be destroyed (test with IsAlive).
    lang::Ref<SceneObject> GetSceneObject() const { return owner_.lock(); }
    // The object's name; the null text when detached.
    lang::Text Name() const;

    bool Enabled() const noexcept { return enabled_; }
    // Enabling delivers OnEnable, disabling OnDisable (inside the call, once awake). No effect on a
    // destroyed component.
    void SetEnabled(bool enabled);

    // Destroys this component (see above); no effect when already destroyed.
    void Destroy();

    // Starts a routine on this component: its first step runs at once, inside this call; later steps
    // run in the frame loop when what it yielded is satisfied (see Routine.hpp). Returns the handle,
    // which the caller may keep or drop. A failure of a step, the first included, ends the routine and
    // is reported, not passed on. Raises ArgumentNullError for a null enumerator and
    // InvalidOperationError when the component is detached or destroyed.
    lang::Ref<Routine> StartRoutine(lang::Ref<lang::IEnumerator> routine);
    // Stops one routine of this component; null or another component's routine: no effect.
    void StopRoutine(const lang::Ref<Routine>& routine);
    // Stops every routine of this component; safe from inside one of their steps.
    void StopAllRoutines();

    // Calls the named method of this component's class (MethodTable.hpp) after `seconds` of scaled
    // time, in the delayed-call phase of the first frame at or after that time (0 or less: the next
    // frame). An unknown method name is reported on the error log and nothing is scheduled. Raises
    // InvalidOperationError when the component is detached or destroyed.
    void Invoke(std::string_view methodName, float seconds);
    // Cancels this component's pending delayed calls of that name, or all of them.
    void CancelInvoke(std::string_view methodName);
    void CancelInvoke();
    // Whether a routine of this component has not ended or a delayed call of it is pending.
    bool HasPendingWork() const noexcept;

  protected:
    // A component takes part in the pass of each per-frame callback its class declares. It may leave a
    // pass while it has nothing to do there: the pass then skips it without reading it. Rejoining gives
    // back its place: it runs where it would have run had it never left (in the pass under way as well,
    // when that place is still ahead). The choice holds from before Start on; no effect on a pass the
    // class does not declare.
    void TakePartIn(FramePass pass, bool takesPart) noexcept;
    bool TakesPartIn(FramePass pass) const noexcept {
        return (leftPasses_ & (1u << static_cast<unsigned>(pass))) == 0;
    }

    virtual void Awake() {}
    virtual void OnEnable() {}
    virtual void Start() {}
    virtual void Update() {}
    virtual void LateUpdate() {}
    virtual void FixedUpdate() {}
    virtual void OnDisable() {}
    virtual void OnDestroy() {}
    virtual void OnApplicationFocus(bool hasFocus) { (void)hasFocus; }
    virtual void OnApplicationPause(bool paused) { (void)paused; }
    virtual void OnApplicationQuit() {}
    virtual void OnBecameVisible() {}
    virtual void OnBecameInvisible() {}

  private:
    friend struct detail::ComponentAccess;
    friend class SceneObject;

    static constexpr std::uint32_t kNoSlot = 0xffffffffu;

    // Read by every per-frame pass: kept first, next to the vtable pointer.
    bool enabled_ = true;
    bool awake_ = false;
    bool enableDelivered_ = false;
    bool started_ = false;
    std::uint8_t leftPasses_ = 0;  // bit per FramePass: left by TakePartIn
    std::uint32_t callbacks_ = 0;
    // Index in each per-frame list (FixedUpdate, Update, LateUpdate) or kNoSlot.
    std::uint32_t slots_[3] = {kNoSlot, kNoSlot, kNoSlot};
    std::weak_ptr<SceneObject> owner_;
    const MethodTable* methods_ = nullptr;
    std::uint32_t pendingInvokes_ = 0;
    std::vector<lang::Ref<Routine>> routines_;
};

}  // namespace gh::engine
