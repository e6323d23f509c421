// Script visibility of the host's own classes and of the engine's scene object and component types, and
// the table through which a script's generic SceneObject.AddComponent / GetComponent reach the C++
// templates.
//
// A component class that scripts may add or look up is registered with the reflection and then with
// the table, one line:
//
//     vm::HostReflection::Global().Register<Door>("Game.Door", "Engine.Component");
//     host::RegisterComponentType<Door>();
#pragma once

#include <type_traits>
#include <typeinfo>

#include "platform/engine/Component.hpp"
#include "platform/engine/SceneObject.hpp"
#include "platform/lang/Object.hpp"

namespace gh::host {

// Registers into vm::HostReflection::Global(), once per process (later calls return at once): the
// services' classes, "KeyDefines", "AppDefines", "AppGlobal", "APPUtils", "RunningEnvironment",
// "LifecycleSingleton" (derived from "Engine.Component"), "Engine.SceneObject", "Engine.Component" (with
// its routine calls), "Engine.Routine", the waits "Engine.WaitForSeconds" and
// "Engine.WaitForSecondsRealtime", the language library's types (vm::RegisterLanguageTypes), and the
// stand-ins of the language library, the engine and the packages (their RegisterStandInTypes).
// Enumerations cross as their int values: AppDefines.GetDLCPlatformDirName takes the runtime platform's
// number, SceneObject.SendMessage's options 0 (receiver required) or 1 (not required). Raises
// InvalidOperationError when one of the names is taken already.
void RegisterHostTypes();

// How a script's generic component calls reach one C++ component class: `add` is AddComponent<T>,
// `get` is GetComponent<T> (the first live component that is a T, or null).
struct ComponentFactory {
    lang::Ref<engine::Component> (*add)(engine::SceneObject& object);
    lang::Ref<engine::Component> (*get)(const engine::SceneObject& object);
};

// Files `factory` under the C++ component type `type`; a type filed already keeps its first factory.
// Thread-safe.
void RegisterComponentFactory(const std::type_info& type, ComponentFactory factory);
// The factory filed under `type`; null when none is. Thread-safe; the pointer stays valid.
const ComponentFactory* FindComponentFactory(const std::type_info& type);

// Files AddComponent<T> and GetComponent<T> for T (a default-constructible component class).
template <class T>
void RegisterComponentType() {
    static_assert(std::is_base_of_v<engine::Component, T>, "only component classes have factories");
    RegisterComponentFactory(
        typeid(T),
        {[](engine::SceneObject& o) -> lang::Ref<engine::Component> { return o.AddComponent<T>(); },
         [](const engine::SceneObject& o) -> lang::Ref<engine::Component> { return o.GetComponent<T>(); }});
}

}  // namespace gh::host
