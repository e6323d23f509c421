// The component redirections: one domain's handlers for the scene object's generic AddComponent and
// GetComponent (the overloads with one type parameter). For a host component type they do what the
// engine does, through the host's component factory table; for a script type they add, or find, a
// LifecycleAdapter::Adaptor and hand its script object to the script.
//
// Ownership: each redirection is a delegate bound to the register object, so the domain keeps the
// register alive as long as it keeps its redirections; the register refers to its domain weakly.
#pragma once

#include <memory>
#include <vector>

#include "platform/lang/Object.hpp"
#include "platform/vm/Domain.hpp"
#include "platform/vm/Redirection.hpp"

namespace gh::bridges {

class HostRedirectionRegister final : public lang::Object {
  public:
    HostRedirectionRegister() = default;

    // Keeps `appDomain` and registers the two handlers with it for every "AddComponent" and
    // "GetComponent" of "Engine.SceneObject" that has exactly one generic parameter (first registration
    // wins, so a handler registered before for the same method stays). The register must be held by a
    // Ref. Raises NullReferenceError for a null domain and InvalidOperationError when "Engine.SceneObject"
    // is not registered with the host reflection (host::RegisterHostTypes).
    void Register(const lang::Ref<vm::Domain>& appDomain);
    // The domain Register was given; null before, or once it has gone.
    lang::Ref<vm::Domain> AppDomain() const { return appDomain.lock(); }

    // The handlers, in the redirection form (vm::Redirection): the target scene object is in the slot
    // below `top`, the result goes into that slot and the slot above it is returned; `managed` and
    // `isConstruct` are not read. T is the call's one generic argument.
    //  - A target that is missing, not a scene object or dead (engine::IsAlive) raises NullReferenceError;
    //    a host T without a component factory raises ArgumentError. The argument stack is untouched then.
    //  - AddComponent, host T: the engine's add. Script T: a new script object of T with its fields at
    //    their defaults (no constructor), a LifecycleAdapter::Adaptor added to the target and linked to
    //    it, then its Awake (the script's "Awake"); the result is the script object. An error in "Awake"
    //    propagates and leaves the component linked on the target.
    //  - GetComponent, host T: the engine's get (null when none). Script T: the script object of the first
    //    Adaptor (engine order) whose script type is exactly T; null when none is.
    int AddComponent(vm::Interpreter& interpreter, int top, std::vector<lang::ObjectRef>& managed,
                     const vm::Method& method, bool isConstruct);
    int GetComponent(vm::Interpreter& interpreter, int top, std::vector<lang::ObjectRef>& managed,
                     const vm::Method& method, bool isConstruct);

  private:
    std::weak_ptr<vm::Domain> appDomain;
};

}  // namespace gh::bridges
