// Script functions as host delegates: a function passed where a delegate type is declared becomes a
// multicast delegate of that shape (or of a registered convertor's target), whose invocation calls the
// function in its domain. The delegate holds the function by a registry reference and keeps the domain
// alive; converting one function for one target twice gives equal delegates (same function identity),
// through a convertor too.
//
// Host delegates in scripts: a delegate that reaches a script is a host object that scripts call, `d(args)`
// or `d:Invoke(args)`, with the arguments converted as a method's to the delegate's shape.
#pragma once

#include <lua.hpp>

#include <string_view>

#include "platform/lang/Delegate.hpp"

namespace gh::vm {
class Domain;
}

namespace gh::vm::detail {

// Whether `type` names a delegate type for domain `d` (a shape, or a registered convertor's target).
bool IsDelegateType(Domain& d, std::string_view type);
// [-0, +0, m] The script function at `idx` as a delegate of `type`. Raises ArgumentError when `type` is no
// delegate type, InvalidOperationError naming a shape that is not registered.
lang::MulticastDelegate FunctionToDelegate(lua_State* L, int idx, std::string_view type);

// The invocation of the host delegate at 1 (a lang::detail::DelegateList's userdata) with the arguments
// above it: [-n, +(0|1), e]. Calls the members in order and pushes the last one's result when the shape has
// one; the shape's bound invocation (BindingGroup::invoke) serves it when the domain has one. Raises
// ArgumentError for a misfit of the arguments' count or kinds (naming the shape), NullReferenceError when
// there is no delegate at 1; a member's error propagates and stops the rest.
int InvokeHostDelegate(lua_State* L);

}  // namespace gh::vm::detail
