// Component lifecycle: enabling, destruction, routines and delayed calls. Destruction order is fixed:
// mark dead, leave the engine's lists, stop routines, cancel delayed calls, leave the object, then
// deliver OnDisable and OnDestroy. Everything that can call out (the callbacks, the release of
// coroutine frames) comes after the bookkeeping, so a callback that looks at the engine sees a
// consistent state.
#include "platform/engine/Component.hpp"

#include <algorithm>
#include <string>

#include "platform/engine/Log.hpp"
#include "platform/engine/SceneObject.hpp"
#include "platform/engine/detail/RoutineRunner.hpp"

namespace gh::engine {

using detail::ComponentAccess;

namespace {

// Shared precondition of StartRoutine and Invoke. The owner is tested first because the destroyed
// message reads the owner's name.
void RequireUsable(const Component& c, const lang::Ref<SceneObject>& owner, const char* operation) {
    if (!owner) {
        throw lang::InvalidOperationError(std::string("Failed to ") + operation + " '" + c.TypeName() +
                                          "': the component is not attached to a scene object.");
    }
    if (c.IsDestroyed()) {
        throw lang::InvalidOperationError(std::string("Failed to ") + operation + " on '" +
                                          std::string(owner->Name().View()) +
                                          "': the component is destroyed.");
    }
}

}  // namespace

lang::Text Component::Name() const {
    auto owner = owner_.lock();
    return owner ? owner->Name() : lang::Text();
}

void Component::SetEnabled(bool enabled) {
    if (enabled_ == enabled) {
        return;
    }
    enabled_ = enabled;
    // Before Awake only the flag is recorded, and no callback goes out. A destroyed component
    // stops here too.
    if (!awake_ || IsDestroyed()) {
        return;
    }
    // enableDelivered_ keeps the two callbacks paired. It changes before the call, so if OnEnable
    // itself disables the component, the nested SetEnabled sees the enable as delivered and sends
    // OnDisable.
    if (enabled && !enableDelivered_) {
        enableDelivered_ = true;
        if (callbacks_ & detail::kOnEnable) {
            detail::Guarded(this, "OnEnable", [this] { OnEnable(); });
        }
    } else if (!enabled && enableDelivered_) {
        enableDelivered_ = false;
        if (callbacks_ & detail::kOnDisable) {
            detail::Guarded(this, "OnDisable", [this] { OnDisable(); });
        }
    }
}

void Component::TakePartIn(FramePass pass, bool takesPart) noexcept {
    const auto index = static_cast<std::size_t>(pass);
    const auto bit = static_cast<std::uint8_t>(1u << index);
    // A set bit means the pass was left: leaving LateUpdate, index 2, sets bit value 4. The choice
    // is kept here even while the component has no slot in the list.
    leftPasses_ = takesPart ? leftPasses_ & ~bit : leftPasses_ | bit;
    // Listed (started, live): the place stays; only what the pass reads there changes.
    if (auto* e = detail::CurrentState(); e != nullptr && slots_[index] != kNoSlot) {
        // Writing null instead of erasing keeps the indices of the other components in the list
        // valid, and lets this one return to the same slot.
        e->lists[index][slots_[index]] = takesPart ? this : nullptr;
    }
}

void Component::Destroy() {
    if (IsDestroyed()) {
        return;
    }
    auto owner = owner_.lock();
    detail::EngineState* e = detail::CurrentState();
    // Marked before anything else, so a Destroy call made from a callback below returns at once.
    MarkDestroyed();
    if (!awake_ || !owner) {
        return;  // never attached: nothing to undo
    }
    // Detaching may drop the object's reference to this component. This local one keeps it alive
    // until the callbacks below have returned, also when there is no engine state to hold it.
    auto self = std::static_pointer_cast<Component>(shared_from_this());
    if (e != nullptr) {
        e->Unlink(*this);
        // The null name selects the delayed calls of every name.
        e->CancelDelayed(*this, nullptr);
        // Holds a reference beyond this call, for code further up the stack that may still be
        // running in this component.
        e->graveyard.push_back(self);
    }
    StopAllRoutines();
    owner->Detach(*this);
    // Tests what was delivered, not enabled_, so a component whose OnDisable already ran does not
    // get it twice.
    if (enableDelivered_) {
        enableDelivered_ = false;
        if (callbacks_ & detail::kOnDisable) {
            detail::Guarded(this, "OnDisable", [this] { OnDisable(); });
        }
    }
    if (callbacks_ & detail::kOnDestroy) {
        detail::Guarded(this, "OnDestroy", [this] { OnDestroy(); });
    }
}

lang::Ref<Routine> Component::StartRoutine(lang::Ref<lang::IEnumerator> routine) {
    lang::ThrowIfNull(routine == nullptr, "routine");
    detail::EngineState& e = detail::RequireState("start routine");
    // Checked after the argument and the engine state, so with several faults a null routine is
    // reported first.
    RequireUsable(*this, owner_.lock(), "start routine");
    return detail::RoutineRunner::Start(e, *this, std::move(routine));
}

void Component::StopRoutine(const lang::Ref<Routine>& routine) {
    // The owner comparison keeps one component from stopping another's routine through its handle.
    if (routine && detail::RoutineRunner::Owner(*routine) == this) {
        detail::RoutineRunner::Stop(*routine);
    }
}

void Component::StopAllRoutines() {
    // Moved out first: releasing a routine's frames may start or stop routines here.
    auto routines = std::move(routines_);
    // Leaves the member empty before any Stop runs. The loop walks the local list, so changes to
    // the member meanwhile cannot invalidate it, and a routine added there is not stopped by this
    // call.
    routines_.clear();
    for (const auto& r : routines) {
        detail::RoutineRunner::Stop(*r);
    }
}

void Component::Invoke(std::string_view methodName, float seconds) {
    detail::EngineState& e = detail::RequireState("invoke method");
    auto owner = owner_.lock();
    RequireUsable(*this, owner, "invoke method");
    // A component without a method table is treated like one whose table lacks the name.
    const MethodTable::Invoker* method = methods_ ? methods_->Find(methodName) : nullptr;
    if (method == nullptr) {
        // An unknown name is logged, whereas a detached or destroyed component raises above.
        Log::Error("Failed to invoke '" + std::string(methodName) + "' on '" +
                   std::string(owner->Name().View()) + "': " + TypeName() + " has no method of that name.");
        return;
    }
    e.Schedule(*this, methodName, method, seconds);
}

void Component::CancelInvoke(std::string_view methodName) {
    // The count spares a search when nothing is pending; without a current player the call does
    // nothing.
    if (auto* e = detail::CurrentState(); e != nullptr && pendingInvokes_ > 0) {
        e->CancelDelayed(*this, &methodName);
    }
}

bool Component::HasPendingWork() const noexcept {
    // The list may still hold routines that have ended, so each one is asked instead of testing
    // whether the list is empty.
    return pendingInvokes_ > 0 || std::any_of(routines_.begin(), routines_.end(),
                                              [](const lang::Ref<Routine>& r) { return !r->IsDone(); });
}

void Component::CancelInvoke() {
    if (auto* e = detail::CurrentState(); e != nullptr && pendingInvokes_ > 0) {
        // Passing null instead of a name pointer cancels every name.
        e->CancelDelayed(*this, nullptr);
    }
}

}  // namespace gh::engine
