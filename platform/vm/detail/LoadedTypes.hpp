// The loaded-types table: the script types the class library declared (in declaration order, each made
// on its first request) followed by the host types the domain wrapped (in resolution order), with the
// types made so far by full name.
#pragma once

#include <lua.hpp>

#include <cstddef>
#include <string_view>

#include "platform/lang/Object.hpp"

namespace gh::vm {
class Domain;
class DomainType;
class ScriptType;
}  // namespace gh::vm

namespace gh::vm::detail {

struct DomainState;

// [-0, +0, -] The script type that the class library declared under index `n` (1-based), made on its
// first request from what the class library recorded (name, base, interfaces). Reads the Lua state only
// with functions that cannot raise, so it may run outside a protected call; raises what C++ allocation
// raises. The caller holds the domain's lock.
ScriptType& ScriptTypeAt(lua_State* L, lua_Integer n);
// How many script types the class library has declared.
std::size_t DeclaredTypeCount(const DomainState& s) noexcept;
// Script type `index` (0-based, below DeclaredTypeCount), made now if it was not.
lang::Ref<DomainType> ScriptTypeSlot(DomainState& s, std::size_t index);
// The type under `name`: one already made, else a declared script type (made now), else, when `wrapHost`,
// a registered host class (wrapped, appended to the loaded-types table and made known to the class library
// by name). Null when there is none. Makes one protected call when the Lua state is open; the caller is in
// a CallScope. Raises what a made type's construction raises.
lang::Ref<DomainType> LookUpType(Domain& d, std::string_view name, bool wrapHost);

}  // namespace gh::vm::detail
