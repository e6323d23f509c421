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
// [-?, +0, e] Converts the result (at the top; nil only for a full name) and sets the top back to `base`.
[[gnu::noinline]] lang::Value TakeResult(lua_State* L, const CallResult& result, int base);
// [-?, +0, -] After a failed call: sets the top back to `base` and throws the error (ThrowFromLua).
[[noreturn, gnu::noinline, gnu::cold]] void ThrowCallFailure(lua_State* L, int status, int base);
[[noreturn, gnu::noinline, gnu::cold]] void ThrowStackFull();

// A call of script function `fnRef` with `self` (when not null) and `args`, in the domain's Lua state.
// The caller is in a CallScope; `outermost` says that scope is the outermost one, which finds the stack as
// every entry leaves it: the message handler that the domain keeps at its bottom, the base frame's
// LUA_MINSTACK slots free above it. Such a call uses that handler; a nested one pushes its own.
[[gnu::always_inline]] inline lang::Value Call(DomainState& s, int fnRef, const ScriptObject* self,
                                               std::span<const lang::Value> args, const CallResult& result,
                                               bool outermost) {
    lua_State* L = OpenState(s);
    StackGuard guard(L);
    if constexpr (kStackChecks) {
        if (outermost && lua_gettop(L) != kBaseDepth) {
            StackGuard::Fail(lua_gettop(L), kBaseDepth);
        }
    }
    const int base = outermost ? kBaseDepth : lua_gettop(L);
    if (base + static_cast<int>(args.size()) + 3 > LUA_MINSTACK &&
        !lua_checkstack(L, static_cast<int>(args.size()) + 3)) [[unlikely]] {
        ThrowStackFull();
    }
    if (!outermost) {
        PushMessageHandler(L);
    }
    const int handler = outermost ? kBaseDepth : base + 1;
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
    int status = lua_pcall(L, n, 1, handler);
    if (status != LUA_OK) [[unlikely]] {
        ThrowCallFailure(L, status, base);
    }
    const int at = handler + 1;  // the result
    if (result.type.word == Word::Void || (lua_type(L, at) == LUA_TNIL && result.type.word != Word::Named)) {
        lua_settop(L, base);  // nil is null for every declared word (a full name may be a value record)
        return {};
    }
    return TakeResult(L, result, base);
}

// A call of the instantiated generic method `m`: the type arguments come first, as type values.
lang::Value CallInstantiated(DomainState& s, const Method& m, const ScriptObject* self,
                             std::span<const lang::Value> args);
// A new object of `type`: with `initialize`, constructed as scripts construct it (constructor for the
// argument count, adaptor's wrapper); without, its fields at their defaults and nothing else.
Ref<ScriptObject> NewObject(DomainState& s, ScriptType& type, std::span<const lang::Value> args,
                            bool initialize);

}  // namespace gh::vm::detail
