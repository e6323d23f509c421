// Named methods of a component class, through which the engine delivers messages and delayed calls
// by method name. A class declares its table as a public static member named `Methods`, one line per
// method, next to the class:
//
//     class Door : public engine::Component {
//     public:
//         void Open();
//         void SetSpeed(float speed);
//         static inline const engine::MethodTable Methods{
//             {"Open", &Door::Open},
//             {"SetSpeed", &Door::SetSpeed},
//         };
//     };
//
// A derived class without its own table uses its base's; one with its own table names the base table
// to keep the base's methods: `Methods{&Door::Methods, {{"Lock", &SafeDoor::Lock}}}` (own entries
// win over the base's). A handler takes no argument (a message's argument is then ignored), one
// lang::Value, or one typed argument unboxed with Value::Get<T> (exact kind, no numeric conversion)
// or Value::GetObject<U> for Ref<U>; a mismatch raises lang::InvalidCastError from the delivery.
// Return values are ignored. Tables are immutable after construction and are read on the main thread.
#pragma once

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>

#include "platform/lang/Value.hpp"

namespace gh::engine {

class Component;

// What a message by name does when no component of the object has the method.
enum class SendOptions { RequireReceiver, DontRequireReceiver };

namespace detail {

template <class A>
struct IsObjectRef : std::false_type {};
template <class U>
struct IsObjectRef<lang::Ref<U>> : std::bool_constant<std::is_base_of_v<lang::Object, U>> {};

template <class A>
A UnboxArgument(const lang::Value& arg) {
    if constexpr (std::is_same_v<A, lang::Value>) {
        return arg;
    } else if constexpr (IsObjectRef<A>::value) {
        return arg.GetObject<typename A::element_type>();
    } else {
        return arg.Get<A>();
    }
}

}  // namespace detail

class MethodTable {
  public:
    using Invoker = std::function<void(Component&, const lang::Value&)>;

    // One named method; built from a member pointer of the class (or of a base of it).
    struct Entry {
        template <class C, class R>
        Entry(std::string_view methodName, R (C::*method)())
            : name(methodName),
              invoke([method](Component& c, const lang::Value&) { (Self<C>(c).*method)(); }) {}
        template <class C, class R>
        Entry(std::string_view methodName, R (C::*method)() const)
            : name(methodName),
              invoke([method](Component& c, const lang::Value&) { (Self<C>(c).*method)(); }) {}
        template <class C, class R, class A>
        Entry(std::string_view methodName, R (C::*method)(A))
            : name(methodName), invoke([method](Component& c, const lang::Value& arg) {
                  (Self<C>(c).*method)(detail::UnboxArgument<std::remove_cvref_t<A>>(arg));
              }) {}
        template <class C, class R, class A>
        Entry(std::string_view methodName, R (C::*method)(A) const)
            : name(methodName), invoke([method](Component& c, const lang::Value& arg) {
                  (Self<C>(c).*method)(detail::UnboxArgument<std::remove_cvref_t<A>>(arg));
              }) {}

        std::string_view name;
        Invoker invoke;

      private:
        // The engine only delivers through the table of the component's own class (or a base), so the
        // downcast is safe by construction.
        template <class C>
        static C& Self(Component& c) {
            static_assert(std::is_base_of_v<Component, C>, "named methods belong to component classes");
            return static_cast<C&>(c);
        }
    };

    MethodTable(std::initializer_list<Entry> entries) : MethodTable(nullptr, entries) {}
    // A table that also holds every method of `base` (which must outlive this table; static tables do).
    MethodTable(const MethodTable* base, std::initializer_list<Entry> entries) : base_(base) {
        for (const Entry& e : entries) {
            methods_.try_emplace(std::string(e.name), e.invoke);
        }
    }

    // The handler of that name, or null when neither this table nor its base has one.
    const Invoker* Find(std::string_view name) const {
        for (const MethodTable* t = this; t != nullptr; t = t->base_) {
            if (auto it = t->methods_.find(name); it != t->methods_.end()) {
                return &it->second;
            }
        }
        return nullptr;
    }

  private:
    const MethodTable* base_ = nullptr;
    // Looked up by string_view without building a string.
    struct NameHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view name) const noexcept {
            return std::hash<std::string_view>{}(name);
        }
    };
    std::unordered_map<std::string, Invoker, NameHash, std::equal_to<>> methods_;
};

}  // namespace gh::engine
