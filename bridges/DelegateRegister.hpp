// The delegate shapes that scripts can hand to host and package code, registered with one domain: every
// domain receives the same fixed, ordered list of method shapes, function shapes and convertors.
//
// The convertors turn the generic delegate of a shape into a delegate of a named callback target
// (lang::CallbackTarget: the engine's, the language library's and the packages' callbacks). They are
// stateless functions in one process-wide, constant-initialized table (CallbackConvertors()): every
// domain's registry receives the same 21 functions, and nothing is made per domain, so no lock or
// first-use guard is involved.
#pragma once

#include <span>
#include <string_view>

#include "platform/lang/Delegate.hpp"
#include "platform/lang/Object.hpp"
#include "platform/vm/DelegateRegistry.hpp"
#include "platform/vm/Domain.hpp"

namespace gh::bridges {

// A convertor as the registry stores it (the target of its vm::DelegateConvertor).
using ConvertorFunction = lang::MulticastDelegate (*)(const lang::MulticastDelegate& act);

// One callback target's convertor. `convert(act)` returns a new delegate of the target's shape that holds
// `act` (shared; nothing else) and takes its identity, so two conversions of one delegate compare equal. It
// tests nothing and raises nothing beyond the allocation of that delegate. The returned delegate, invoked:
// raises NullReferenceError for a null `act` and InvalidCastError, calling nothing, for an `act` whose shape
// is not exactly `wraps`; otherwise it calls `act` with the same arguments on the invoking thread, takes no
// lock and returns `act`'s result unchanged; what `act` raises propagates unchanged.
struct CallbackConvertor {
    std::string_view target;           // the target's script-visible name
    const lang::ShapeRef& (*wraps)();  // the generic shape it receives: the target's parameters and result
    ConvertorFunction convert;
};

// The process-wide convertors, in registration order (21); they live as long as the process. Raises
// nothing.
std::span<const CallbackConvertor> CallbackConvertors();

class DelegateRegister final : public lang::Object {
  public:
    DelegateRegister() = default;

    // Fills `domain`'s delegate registry: the method shapes, convertors and function shapes of the action
    // list, then the function list, in their fixed order and without conditions (61 method shapes, 12
    // function shapes, 21 convertors). Raises NullReferenceError for a null domain before anything is
    // registered. The domain keeps the registrations; this object keeps nothing.
    void Register(const lang::Ref<vm::Domain>& domain);

  private:
    void RegisterMethodDelegates(vm::DelegateRegistry& registry);
    void RegisterFunctionDelegates(vm::DelegateRegistry& registry);
};

}  // namespace gh::bridges
