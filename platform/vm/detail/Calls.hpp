// Calls from the host into script functions, the road every invocation takes: Domain::Invoke, the
// delegates over script functions, construction.
//
// The common call (a frame callback: scalar arguments, no or a scalar result) pushes the handler, the
// function and its arguments straight onto the stack and makes one protected call; only the rare paths
// (arguments that need allocating, generic arguments, results that need a registry reference, failures)
// leave the inline path. Stack room: C++ code runs in a C frame (or the base frame), which Lua gives
// LUA_MINSTACK slots above its arguments, so a frame holding `base` values has at least LUA_MINSTACK - base
// free; only a call needing more asks Lua for room. The first result counts.
#pragma once

#include <lua.hpp>

#include <span>
#include <string_view>

#include "platform/lang/Value.hpp"
#include "platform/vm/detail/Boundary.hpp"
#include "platform/vm/detail/DomainState.hpp"
#include "platform/vm/detail/Values.hpp"

namespace gh::vm::detail {

// The call's rare paths, out of line.
[[gnu::noinline]] lang::Value CallWithAllocatingArgs(lua_State* L, int fnRef, const ScriptObject* self,
                                                     std::span<const lang::Value> args,
                                                     const CallResult& result);
// [-2, +0, e] Converts the result above the handler (a non-nil value at the top) and drops both.
[[gnu::noinline]] lang::Value TakeResult(lua_State* L, const CallResult& result);
[[noreturn, gnu::noinline, gnu::cold]] void ThrowStackFull();

// A call of script function `fnRef` with `self` (when not null) and `args`, in the domain's Lua state.
// The caller is in a CallScope; `outermost` says that scope is the outermost one, which finds the stack
// empty (every entry leaves it as it found it) with the base frame's LUA_MINSTACK slots free.
[[gnu::always_inline]] inline lang::Value Call(DomainState& s, int fnRef, const ScriptObject* self,
                                               std::span<const lang::Value> args, const CallResult& result,
                                               bool outermost) {
    lua_State* L = OpenState(s);
    StackGuard guard(L);
    if constexpr (kStackChecks) {
        if (outermost && lua_gettop(L) != 0) {
            StackGuard::Fail(lua_gettop(L), 0);
        }
    }
    const int base = outermost ? 0 : lua_gettop(L);
    if (base + static_cast<int>(args.size()) + 3 > LUA_MINSTACK &&
        !lua_checkstack(L, static_cast<int>(args.size()) + 3)) [[unlikely]] {
        ThrowStackFull();
    }
    PushMessageHandler(L);
    lua_rawgeti(L, LUA_REGISTRYINDEX, fnRef);
    int n = 0;
    if (self) {
        lua_rawgeti(L, LUA_REGISTRYINDEX, self->TableRef());
        ++n;
    }
    for (const lang::Value& a : args) {
        if (!PushValueRaw(L, a)) [[unlikely]] {
            lua_settop(L, base);
            return CallWithAllocatingArgs(L, fnRef, self, args, result);
        }
        ++n;
    }
    PCall(L, n, 1);
    if (lua_type(L, base + 2) == LUA_TNIL || result.type.word == Word::Void) {
        lua_settop(L, base);  // nil is null for every declared type
        return {};
    }
    return TakeResult(L, result);
}

// A call of the instantiated generic method `m`: the type arguments come first, as type values.
lang::Value CallInstantiated(DomainState& s, const Method& m, const ScriptObject* self,
                             std::span<const lang::Value> args);
// A new object of `type`: with `initialize`, constructed as scripts construct it (constructor for the
// argument count, adaptor's wrapper); without, its fields at their defaults and nothing else.
Ref<ScriptObject> NewObject(DomainState& s, ScriptType& type, std::span<const lang::Value> args,
                            bool initialize);

}  // namespace gh::vm::detail
