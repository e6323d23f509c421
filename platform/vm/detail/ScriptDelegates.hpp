// Script functions as host delegates: a function passed where a delegate type is declared becomes a
// multicast delegate of that shape (or of a registered convertor's target), whose invocation calls the
// function in its domain. The delegate holds the function by a registry reference and keeps the domain
// alive; converting one function for one target twice gives equal delegates (same function identity),
// through a convertor too.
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

}  // namespace gh::vm::detail
