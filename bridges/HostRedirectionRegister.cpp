// Both handlers check everything they can refuse (the target, the type argument, a host type's factory)
// before they free the target's slot, so a refused call leaves the argument stack as it found it.
#include "bridges/HostRedirectionRegister.hpp"

#include <string>
#include <string_view>

#include "bridges/LifecycleAdapter.hpp"
#include "host/shared/HostTypesRegistration.hpp"
#include "platform/engine/SceneObject.hpp"
#include "platform/lang/Error.hpp"
#include "platform/vm/HostReflection.hpp"
#include "platform/vm/ScriptType.hpp"

namespace gh::bridges {

namespace {

using engine::SceneObject;
using lang::Ref;
using lang::Value;

// What a redirected call refers to, resolved before its slot is freed.
struct Call {
    // Held as a strong reference, so the object stays valid for the handler after its stack slot
    // has been freed.
    Ref<SceneObject> target;
    Ref<vm::DomainType> type;                         // the generic argument
    // The handlers branch on this: Take raises for a host type without a factory, so null here
    // means that `type` is a script type.
    const host::ComponentFactory* factory = nullptr;  // host types only
};

// Resolves the call and frees the target's slot; raises (the slot kept) as the header says.
Call Take(vm::Interpreter& in, int top, const vm::Method& method, std::string_view name) {
    const std::string what = "Engine.SceneObject." + std::string(name);
    Call call;
    // The target sits one below `top`. With `top` 0 there is no slot to read, so the target stays
    // null and is refused below.
    if (top >= 1) {
        const Value target = in.Read(top - 1);
        if (target.Is<lang::ObjectRef>()) {
            // The cast gives null for an object of another class, so a wrong type ends in the same
            // check as an absent target.
            call.target = std::dynamic_pointer_cast<SceneObject>(target.Get<lang::ObjectRef>());
        }
    }
    if (!engine::IsAlive(call.target)) {
        throw lang::NullReferenceError("Failed to call '" + what +
                                       "': the target is missing, not a scene object or destroyed.");
    }
    const auto& generics = method.GenericArguments();
    if (generics.size() != 1 || !generics[0]) {
        throw lang::ArgumentNullError("Failed to call '" + what + "': it takes one component type argument.");
    }
    call.type = generics[0];
    if (call.type->IsHostType()) {
        // A host class may have no C++ type. The factory then stays null and the call is refused
        // just like one whose type has no factory.
        if (const std::type_info* cpp = static_cast<const vm::HostType&>(*call.type).Class().CppType()) {
            call.factory = host::FindComponentFactory(*cpp);
        }
        if (!call.factory) {
            throw lang::ArgumentError("Failed to call '" + what + "': '" + call.type->FullName() +
                                      "' is not a host component class with a factory.");
        }
    }
    // Must stay the last step, after every check that can raise. The handlers reuse the index:
    // with `top` 5 the target is read from slot 4, slot 4 is freed, the result is written to slot
    // 4 and 5 is returned.
    in.Free(top - 1);
    return call;
}

}  // namespace

void HostRedirectionRegister::Register(const Ref<vm::Domain>& domain) {
    if (!domain) {
        throw lang::NullReferenceError("Failed to register the component redirections: the domain is null.");
    }
    const vm::HostClass* sceneObject = vm::HostReflection::Global().Find("Engine.SceneObject");
    if (!sceneObject) {
        throw lang::InvalidOperationError(
            "Failed to register the component redirections: 'Engine.SceneObject' is not registered.");
    }
    // Set only after both checks, so a refused call keeps the domain of an earlier one.
    appDomain = domain;
    auto self = std::static_pointer_cast<HostRedirectionRegister>(shared_from_this());
    // Taken by reference because the entry's address is what the domain gets to identify the
    // method. The address of a loop copy would not outlive its iteration.
    for (const vm::HostMethodInfo& m : sceneObject->Methods()) {
        // An overload with 0 or 2 generic parameters is left alone, since Take accepts exactly one
        // type argument.
        if (m.genericParameterCount != 1) {
            continue;
        }
        if (m.name == "AddComponent") {
            domain->RegisterRedirection(&m, [self](vm::Interpreter& in, int top, auto& managed,
                                                   const vm::Method& method, bool isConstruct) {
                return self->AddComponent(in, top, managed, method, isConstruct);
            });
        } else if (m.name == "GetComponent") {
            domain->RegisterRedirection(&m, [self](vm::Interpreter& in, int top, auto& managed,
                                                   const vm::Method& method, bool isConstruct) {
                return self->GetComponent(in, top, managed, method, isConstruct);
            });
        }
    }
}

int HostRedirectionRegister::AddComponent(vm::Interpreter& in, int top, std::vector<lang::ObjectRef>&,
                                          const vm::Method& method, bool) {
    const Call call = Take(in, top, method, "AddComponent");
    if (call.factory) {
        in.Write(top - 1, Value(call.factory->add(*call.target)));
        return top;
    }
    vm::Domain& domain = in.GetDomain();
    const Ref<vm::Domain> domainRef = domain.Self();
    // The cast is valid because host types have already returned through the factory branch.
    const auto type = std::static_pointer_cast<vm::ScriptType>(call.type);
    const Ref<vm::ScriptObject> object = domain.CreateUninitialized(type);
    // The engine runs the wrapper's Awake inside the add; without a script object it does nothing.
    const auto wrapper = call.target->AddComponent<LifecycleAdapter::Adaptor>();
    // Linking comes before the explicit Awake, which returns at once while no script object is
    // set.
    wrapper->Link(domainRef, object);
    // Read before Awake runs script code, so the result does not depend on what the script does to
    // its component.
    const Ref<vm::ScriptObject> linked = wrapper->ILInstance();
    wrapper->Awake();
    // Not reached when Awake raises. The target's slot has been freed by then and no result is
    // written to it.
    in.Write(top - 1, Value(linked));
    return top;
}

int HostRedirectionRegister::GetComponent(vm::Interpreter& in, int top, std::vector<lang::ObjectRef>&,
                                          const vm::Method& method, bool) {
    const Call call = Take(in, top, method, "GetComponent");
    if (call.factory) {
        in.Write(top - 1, Value(call.factory->get(*call.target)));
        return top;
    }
    Ref<vm::ScriptObject> found;
    // Script components of every script type share this one C++ class, so asking the engine for
    // the class is not enough and each wrapper's script type is compared.
    for (const auto& wrapper : call.target->GetComponents<LifecycleAdapter::Adaptor>()) {
        Ref<vm::ScriptObject> object = wrapper->ILInstance();
        // Compares type identity, not inheritance: asked for a script type Base, a component of a
        // type derived from it is passed over. A wrapper with no script object yet is skipped too.
        if (object && object->Type().get() == call.type.get()) {
            found = std::move(object);
            break;
        }
    }
    in.Write(top - 1, Value(found));
    return top;
}

}  // namespace gh::bridges
