// Scene objects: named holders of components, owned by the current player. Creating one registers it
// with the current player (engine state lives in the Player, see Player.hpp); the player keeps it
// until it is destroyed, by Destroy() or by a scene load (unless marked with DontDestroyOnLoad).
// A destroyed object tests dead (IsAlive false), holds no components and is not found by name; Refs
// to it stay valid. Main-thread only.
#pragma once

#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/engine/Component.hpp"
#include "platform/engine/EngineObject.hpp"
#include "platform/engine/MethodTable.hpp"
#include "platform/engine/detail/ComponentAccess.hpp"
#include "platform/lang/Text.hpp"
#include "platform/lang/Value.hpp"

namespace gh::engine {

class SceneObject final : public EngineObject {
    struct Passkey {};

  public:
    // Use Create(); the constructor is public only for make_shared.
    SceneObject(Passkey, lang::Text name) : name_(std::move(name)) {}

    // A new live object in the current player's scene. The player owns it; the returned Ref is shared.
    // Raises ArgumentNullError for a null name, InvalidOperationError when no player is current.
    static lang::Ref<SceneObject> Create(lang::Text name);
    // The first live object of that name in creation order, or null. Raises InvalidOperationError
    // when no player is current.
    static lang::Ref<SceneObject> Find(std::string_view name);

    const lang::Text& Name() const noexcept { return name_; }
    // Raises ArgumentNullError for a null name.
    void SetName(lang::Text name);

    // Constructs a T from `args`, attaches it and delivers Awake and OnEnable inside the call (see
    // Component.hpp). Returns the component, which may already be dead if Awake destroyed it. Raises
    // InvalidOperationError when this object is destroyed or no player is current.
    template <class T, class... Args>
    lang::Ref<T> AddComponent(Args&&... args) {
        static_assert(std::is_base_of_v<Component, T>, "AddComponent takes a component class");
        RequireAlive("add component");
        auto component = std::make_shared<T>(std::forward<Args>(args)...);
        Attach(component, detail::ComponentAccess::TraitsOf<T>());
        return component;
    }
    // The first live component that is a T (derived types match), or null.
    template <class T>
    lang::Ref<T> GetComponent() const {
        for (const auto& c : components_) {
            if (auto t = std::dynamic_pointer_cast<T>(c)) {
                return t;
            }
        }
        return nullptr;
    }
    // Every live component that is a T, in the order they were added.
    template <class T>
    std::vector<lang::Ref<T>> GetComponents() const {
        std::vector<lang::Ref<T>> found;
        for (const auto& c : components_) {
            if (auto t = std::dynamic_pointer_cast<T>(c)) {
                found.push_back(std::move(t));
            }
        }
        return found;
    }
    // Every live component in the order added.
    const std::vector<lang::Ref<Component>>& Components() const noexcept { return components_; }

    // Destroys every component (each as Component::Destroy, in order) and then the object; no effect
    // when already destroyed. A callback may destroy its own object.
    void Destroy();

    // Keeps this object alive across scene loads.
    void DontDestroyOnLoad() noexcept { keepOnLoad_ = true; }
    bool KeepsOnLoad() const noexcept { return keepOnLoad_; }

    // Calls the method named `methodName` (MethodTable.hpp) with `arg`, synchronously and inside this
    // call, on every component of this object whose class has it, in component order (disabled ones
    // included). Components added or destroyed by a handler are seen by the next message, except
    // that a destroyed one is skipped at once. A failing handler is reported (error log and failure
    // observer) and the delivery goes on. With RequireReceiver, a message that no component takes
    // writes an error line. Sending to a destroyed object delivers nothing.
    void SendMessage(std::string_view methodName, const lang::Value& arg = {},
                     SendOptions options = SendOptions::RequireReceiver);

    // Headless visibility: a change delivers OnBecameVisible or OnBecameInvisible to the enabled
    // components, inside the call. Objects start invisible.
    void SetVisible(bool visible);
    bool IsVisible() const noexcept { return visible_; }

  private:
    friend class Component;
    friend struct detail::EngineState;

    void RequireAlive(const char* operation) const;
    void Attach(const lang::Ref<Component>& component, detail::ComponentTraits traits);
    void Detach(const Component& component);

    lang::Text name_;
    std::vector<lang::Ref<Component>> components_;
    bool keepOnLoad_ = false;
    bool visible_ = false;
};

}  // namespace gh::engine
