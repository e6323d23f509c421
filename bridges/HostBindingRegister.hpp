// HostBindingRegister: the direct call paths that every interpreter domain gets last, after the other
// bridge registrations. It registers a fixed sequence of binding groups (vm::BindingGroup, made by the
// templates of platform/vm/Binding.hpp): the script-facing members of the host's own classes, the
// invocation of actions taking a GameAdapters.StepperAdapter.Adaptor, and a few platform members that the
// scripts call most. docs/scripting.md lists every bound member.
//
// A method that an earlier registration of the domain redirected (the JSON mapper's decode, the component
// redirections' AddComponent and GetComponent) keeps its handler; every member not bound stays reachable
// through reflection.
#pragma once

#include "platform/lang/Object.hpp"
#include "platform/vm/Domain.hpp"

namespace gh::bridges {

class HostBindingRegister final : public lang::Object {
  public:
    HostBindingRegister() = default;

    // Registers the binding groups with `domain`, one after the other, and keeps nothing. Registers the
    // list of GameAdapters.StepperAdapter.Adaptor with the host lists first (once per process). Needs the
    // host, services and bridge types registered (host::RegisterHostTypes, RegisterBridgeTypes). Raises
    // ArgumentNullError for a null domain, and ArgumentError when a bound member has no reflected member
    // (a registration out of step with the classes'); the groups before that one stay registered.
    void Register(const lang::Ref<vm::Domain>& domain);
};

}  // namespace gh::bridges
