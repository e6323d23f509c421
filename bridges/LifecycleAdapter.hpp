// Script components. LifecycleAdapter lets a script class derive from "Engine.Component": the domain
// files it under that host type and asks it for a wrapper when it creates such a script object the
// ordinary way. LifecycleAdapter::Adaptor is that wrapper, a host component standing for one script
// object on one scene object; it forwards the engine's Awake, Start and Update to the script's methods
// of those names and nothing else.
//
// Ownership: the wrapper refers to its script object through a vm::ScriptObjectLink and to its domain
// weakly; the script object holds the wrapper as its host-side object. A wrapper that the engine holds
// (one linked by Link, as the add redirection does) also pins its script object with a strong
// reference, so the script object lives as long as the component; OnDestroy drops the pin. A wrapper
// made by CreateWrapper is attached to no scene object and pins nothing.
//
// Each wrapper looks each of its three script methods up once, at the callback's first call, and keeps
// the handle (null when the script type has none) for its whole life. Main-thread only.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/engine/Component.hpp"
#include "platform/lang/Text.hpp"
#include "platform/vm/Adaptor.hpp"
#include "platform/vm/Domain.hpp"
#include "platform/vm/Method.hpp"
#include "platform/vm/ScriptObject.hpp"

namespace gh::bridges {

class LifecycleAdapter final : public vm::Adaptor {
  public:
    class Adaptor;

    // "Engine.Component".
    std::string BaseTypeName() const override;
    // "LifecycleAdapter.Adaptor".
    std::string WrapperTypeName() const override;
    // A new, unattached Adaptor over `domain` and `instance`. Raises nothing.
    lang::ObjectRef CreateWrapper(const lang::Ref<vm::Domain>& domain,
                                  const lang::Ref<vm::ScriptObject>& instance) override;
};

class LifecycleAdapter::Adaptor final : public engine::Component, public vm::IWrapper {
  public:
    // The engine's constructor: no script object, no domain.
    Adaptor() = default;
    Adaptor(const lang::Ref<vm::Domain>& domain, lang::Ref<vm::ScriptObject> instance);

    // The wrapped script object; null when none is set.
    lang::Ref<vm::ScriptObject> ILInstance() const override { return instance.Get(); }
    // Sets the script object only (no pin, no host-side object).
    void SetILInstance(lang::Ref<vm::ScriptObject> object) { instance.Set(std::move(object)); }
    // The domain that runs the script methods; null when none is set or it has gone.
    lang::Ref<vm::Domain> AppDomain() const { return appdomain.lock(); }
    void SetAppDomain(const lang::Ref<vm::Domain>& domain) { appdomain = domain; }

    // Links this component and `object` both ways: sets the script object, the domain and the pin, and
    // makes this component the object's host-side object. Must be held by a Ref. Raises nothing.
    void Link(const lang::Ref<vm::Domain>& domain, const lang::Ref<vm::ScriptObject>& object);

    // Creation: does nothing while no script object is set; otherwise runs the script's "Awake" (every
    // call does). Before the first frame: "Start"; each frame: "Update"; these two raise
    // NullReferenceError at their lookup while no script object is set (and again at every later call).
    // A script error propagates, as does NullReferenceError for a domain that has gone. A callback may
    // destroy this component.
    void Awake() override;
    void Start() override;
    void Update() override;

    // The text conversion that all wrappers share (WrapperText.hpp). Raises NullReferenceError without a
    // script object or domain.
    lang::Text ToString() const override;

  protected:
    // Drops the pin; forwards nothing to the script.
    void OnDestroy() override;

  private:
    // Looks `name` (no parameters) up once, then invokes it on the script object when found.
    void Forward(std::string_view name, lang::Ref<vm::Method>& method, bool& got);

    vm::ScriptObjectLink instance;
    std::weak_ptr<vm::Domain> appdomain;
    lang::Ref<vm::Method> mAwakeMethod;
    bool mAwakeMethodGot = false;
    lang::Ref<vm::Method> mStartMethod;
    bool mStartMethodGot = false;
    lang::Ref<vm::Method> mUpdateMethod;
    bool mUpdateMethodGot = false;
    // Keeps the script object alive while the engine holds this component (set by Link).
    lang::Ref<vm::ScriptObject> pin_;
};

}  // namespace gh::bridges
