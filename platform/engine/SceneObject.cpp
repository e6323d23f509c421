// Scene objects: creation, attaching components, destruction, messages by name and visibility.
// Deliveries iterate a snapshot of the component list, because a handler may add or destroy
// components; each component is re-checked before its call.
#include "platform/engine/SceneObject.hpp"

#include <algorithm>
#include <string>

#include "platform/engine/Log.hpp"
#include "platform/engine/detail/EngineState.hpp"

namespace gh::engine {

using detail::ComponentAccess;

// The name is checked before the player is looked up, so a null name raises ArgumentNullError even
// when no player is current. Appending to the object list gives the creation order that Find
// searches.
lang::Ref<SceneObject> SceneObject::Create(lang::Text name) {
    lang::ThrowIfNull(name.IsNull(), "name");
    detail::EngineState& e = detail::RequireState("create scene object");
    auto object = std::make_shared<SceneObject>(Passkey{}, std::move(name));
    e.objects.push_back(object);
    return object;
}

lang::Ref<SceneObject> SceneObject::Find(std::string_view name) {
    detail::EngineState& e = detail::RequireState("find scene object");
    // A destroyed object can still be in this list, since Destroy only marks it and sets
    // objectsDirty. With two objects named "door", destroying the first makes this return the
    // second.
    for (const auto& object : e.objects) {
        if (!object->IsDestroyed() && object->name_.View() == name) {
            return object;
        }
    }
    return nullptr;
}

void SceneObject::SetName(lang::Text name) {
    lang::ThrowIfNull(name.IsNull(), "name");
    name_ = std::move(name);
}

void SceneObject::RequireAlive(const char* operation) const {
    if (IsDestroyed()) {
        throw lang::InvalidOperationError(std::string("Failed to ") + operation + " to '" +
                                          std::string(name_.View()) + "': the scene object is destroyed.");
    }
}

void SceneObject::Attach(const lang::Ref<Component>& c, detail::ComponentTraits traits) {
    detail::EngineState& e = detail::RequireState("add component");
    c->owner_ = std::static_pointer_cast<SceneObject>(shared_from_this());
    c->methods_ = traits.methods;
    c->callbacks_ = traits.callbacks;
    // Listed before Awake runs, so a handler can already reach the component through GetComponent
    // or SendMessage, and destroying it there can detach it.
    components_.push_back(c);
    c->awake_ = true;
    if (traits.callbacks & detail::kAwake) {
        detail::Guarded(c.get(), "Awake", [&] { ComponentAccess::Awake(*c); });
    }
    // Awake may have destroyed or disabled the component, or enabled it (delivering OnEnable).
    if (c->IsDestroyed()) {
        return;
    }
    // enableDelivered_ keeps OnEnable to one delivery: if Awake already caused it, this block is
    // skipped. The flag is set even when the class has no OnEnable callback.
    if (c->enabled_ && !c->enableDelivered_) {
        c->enableDelivered_ = true;
        if (traits.callbacks & detail::kOnEnable) {
            detail::Guarded(c.get(), "OnEnable", [&] { ComponentAccess::OnEnable(*c); });
        }
    }
    // Checked again because OnEnable may have destroyed the component. One that is merely disabled
    // is still queued for Start.
    if (!c->IsDestroyed()) {
        e.pendingStart.push_back(c);
    }
}

// Matches by address, not by value. The erased Ref may be the last one, so a caller that goes on
// using the component must hold its own.
void SceneObject::Detach(const Component& component) {
    std::erase_if(components_, [&](const lang::Ref<Component>& c) { return c.get() == &component; });
}

void SceneObject::Destroy() {
    if (IsDestroyed()) {
        return;
    }
    const auto self = shared_from_this();  // a component's OnDestroy may drop the last outside Ref
    // Marked before any component callback runs, so a nested Destroy returns at the check above
    // and AddComponent raises instead of growing a dying object.
    MarkDestroyed();
    if (auto* e = detail::CurrentState()) {
        e->objectsDirty = true;
    }
    // Iterates a copy, because Detach erases from components_ and would invalidate the loop.
    const std::vector<lang::Ref<Component>> components = components_;
    for (const auto& c : components) {
        c->Destroy();
    }
    components_.clear();
}

void SceneObject::SendMessage(std::string_view methodName, const lang::Value& arg, SendOptions options) {
    int received = 0;
    if (!IsDestroyed()) {
        const std::vector<lang::Ref<Component>> components = components_;
        for (const auto& c : components) {
            const MethodTable* table = ComponentAccess::Methods(*c);
            const MethodTable::Invoker* method = table ? table->Find(methodName) : nullptr;
            if (method == nullptr || c->IsDestroyed()) {
                continue;
            }
            // Counted before the call, so a handler that fails still counts as a receiver.
            ++received;
            detail::Guarded(c.get(), "message '" + std::string(methodName) + "'",
                            [&] { (*method)(*c, arg); });
        }
    }
    // A destroyed object also ends with zero received, so RequireReceiver logs the error for it
    // too.
    if (received == 0 && options == SendOptions::RequireReceiver) {
        Log::Error("Failed to send message '" + std::string(methodName) + "' to '" +
                   std::string(name_.View()) + "': no component has a method of that name.");
    }
}

void SceneObject::SetVisible(bool visible) {
    if (visible_ == visible) {
        return;
    }
    // Stored before delivery, so handlers read the new value and a repeated call with it returns
    // early. A destroyed object records the change but delivers nothing.
    visible_ = visible;
    if (IsDestroyed()) {
        return;
    }
    const std::uint32_t bit = visible ? detail::kOnBecameVisible : detail::kOnBecameInvisible;
    const std::vector<lang::Ref<Component>> components = components_;
    for (const auto& c : components) {
        // Tested at each component's turn, so one disabled by an earlier handler is skipped.
        if (!c->IsDestroyed() && c->enabled_ && (c->callbacks_ & bit)) {
            if (visible) {
                detail::Guarded(c.get(), "OnBecameVisible", [&] { ComponentAccess::OnBecameVisible(*c); });
            } else {
                detail::Guarded(c.get(), "OnBecameInvisible",
                                [&] { ComponentAccess::OnBecameInvisible(*c); });
            }
        }
    }
}

}  // namespace gh::engine
