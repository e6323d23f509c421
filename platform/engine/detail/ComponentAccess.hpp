// Engine-internal access to a component's callbacks and bookkeeping (a friend of Component), and the
// compile-time test of which callbacks a class declares.
//
// DeclaredCallbacks<T>() names `&T::Update` and so on from this friend of Component: when T inherits
// the no-op unchanged, the member pointer has Component's type; when T or a base between declares the
// member (public, protected or private: an inaccessible name counts as declared), it does not. The
// engine then lists T only for the callbacks it declares.
#pragma once

#include <cstdint>
#include <type_traits>

#include "platform/engine/Component.hpp"

namespace gh::engine::detail {

// The probe macro below builds these names by pasting `k` onto a callback's name, so the two must
// be renamed together. Each value is a single bit: a class that declares Awake and Update has the
// mask 1 | 8 = 9, and DeliverToAll tests one bit of it with `&`.
enum CallbackBit : std::uint32_t {
    kAwake = 1u << 0,
    kOnEnable = 1u << 1,
    kStart = 1u << 2,
    kUpdate = 1u << 3,
    kLateUpdate = 1u << 4,
    kFixedUpdate = 1u << 5,
    kOnDisable = 1u << 6,
    kOnDestroy = 1u << 7,
    kOnApplicationFocus = 1u << 8,
    kOnApplicationPause = 1u << 9,
    kOnApplicationQuit = 1u << 10,
    kOnBecameVisible = 1u << 11,
    kOnBecameInvisible = 1u << 12,
};

// The per-frame lists, one per pass, in the order of their slots in Component.
using FrameList = FramePass;

// `methods` points at a static table of the class, so nobody frees it; it is null for a class that
// has none.
struct ComponentTraits {
    std::uint32_t callbacks;
    const MethodTable* methods;
};

// The forwarders catch nothing. A caller that has to go on after a failing callback wraps the call
// itself, as EngineState::DeliverToAll does with Guarded.
struct ComponentAccess {
    static constexpr std::uint32_t kNoSlot = Component::kNoSlot;

// Expects `T` and `mask` in the scope where it expands. An overloaded name has no single address,
// so it lands in the outer else and counts as declared. `signature` must match Component's own
// declaration exactly, or even an inherited no-op would set the bit. std::type_identity_t is there
// because a bare `void()` cannot be followed by `Component::*`.
#define GH_ENGINE_PROBE_CALLBACK(name, signature)                                                          \
    if constexpr (requires { &T::name; }) {                                                                \
        if constexpr (!std::is_same_v<decltype(&T::name), std::type_identity_t<signature> Component::*>) { \
            mask |= k##name;                                                                               \
        }                                                                                                  \
    } else {                                                                                               \
        mask |= k##name;                                                                                   \
    }

    // For a T that declares Start and whose base declares Update, `&T::Update` has the base's type
    // rather than Component's, so the mask is 4 | 8 = 12.
    template <class T>
    static constexpr std::uint32_t DeclaredCallbacks() {
        std::uint32_t mask = 0;
        GH_ENGINE_PROBE_CALLBACK(Awake, void())
        GH_ENGINE_PROBE_CALLBACK(OnEnable, void())
        GH_ENGINE_PROBE_CALLBACK(Start, void())
        GH_ENGINE_PROBE_CALLBACK(Update, void())
        GH_ENGINE_PROBE_CALLBACK(LateUpdate, void())
        GH_ENGINE_PROBE_CALLBACK(FixedUpdate, void())
        GH_ENGINE_PROBE_CALLBACK(OnDisable, void())
        GH_ENGINE_PROBE_CALLBACK(OnDestroy, void())
        GH_ENGINE_PROBE_CALLBACK(OnApplicationFocus, void(bool))
        GH_ENGINE_PROBE_CALLBACK(OnApplicationPause, void(bool))
        GH_ENGINE_PROBE_CALLBACK(OnApplicationQuit, void())
        GH_ENGINE_PROBE_CALLBACK(OnBecameVisible, void())
        GH_ENGINE_PROBE_CALLBACK(OnBecameInvisible, void())
        return mask;
    }
#undef GH_ENGINE_PROBE_CALLBACK

    template <class T>
    static ComponentTraits TraitsOf() {
        const MethodTable* methods = nullptr;
        // An inherited table is found too, so a class without its own uses its base's. A table
        // that is not accessible from here makes the test false and leaves `methods` null, with no
        // compile error.
        if constexpr (requires { T::Methods; }) {
            // Stops a member that merely shares the name, such as a non-static one, with a
            // readable message.
            static_assert(std::is_convertible_v<decltype(&T::Methods), const MethodTable*>,
                          "a component's static `Methods` must be an engine::MethodTable");
            methods = &T::Methods;
        }
        return {DeclaredCallbacks<T>(), methods};
    }

    static void Awake(Component& c) {
        c.Awake();
    }
    static void OnEnable(Component& c) {
        c.OnEnable();
    }
    static void Start(Component& c) {
        c.Start();
    }
    static void Update(Component& c) {
        c.Update();
    }
    static void LateUpdate(Component& c) {
        c.LateUpdate();
    }
    static void FixedUpdate(Component& c) {
        c.FixedUpdate();
    }
    static void OnDisable(Component& c) {
        c.OnDisable();
    }
    static void OnDestroy(Component& c) {
        c.OnDestroy();
    }
    static void OnApplicationFocus(Component& c, bool v) {
        c.OnApplicationFocus(v);
    }
    static void OnApplicationPause(Component& c, bool v) {
        c.OnApplicationPause(v);
    }
    static void OnApplicationQuit(Component& c) {
        c.OnApplicationQuit();
    }
    static void OnBecameVisible(Component& c) {
        c.OnBecameVisible();
    }
    static void OnBecameInvisible(Component& c) {
        c.OnBecameInvisible();
    }

    static std::uint32_t Callbacks(const Component& c) {
        return c.callbacks_;
    }
    // The flag alone: destruction is a separate test, and DeliverToAll makes both.
    static bool Enabled(const Component& c) {
        return c.enabled_;
    }
    static bool TakesPartIn(const Component& c, FrameList list) {
        return c.TakesPartIn(list);
    }
    static bool Started(const Component& c) {
        return c.started_;
    }
    static void SetStarted(Component& c) {
        c.started_ = true;
    }
    // Returned by reference so that the engine can store a new place. The list's value is the
    // index, so FramePass must keep the order of `slots_`.
    static std::uint32_t& Slot(Component& c, FrameList list) {
        return c.slots_[static_cast<int>(list)];
    }
    static std::uint32_t& PendingInvokes(Component& c) {
        return c.pendingInvokes_;
    }
    static const MethodTable* Methods(const Component& c) {
        return c.methods_;
    }
    // The component's own vector, not a copy: adding or removing entries while iterating over it
    // can invalidate the iteration.
    static std::vector<lang::Ref<Routine>>& Routines(Component& c) {
        return c.routines_;
    }
    static void MarkDestroyed(Component& c) {
        c.MarkDestroyed();
    }
};

}  // namespace gh::engine::detail
