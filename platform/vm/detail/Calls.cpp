/*
 * Runs script functions for the host and converts what they return, using protected bodies for the
 * steps that may allocate or raise. CallInstantiated and NewObject open the state and guard the
 * stack themselves; the other entry points continue a call that Call has begun, on its stack.
 * Bodies hand their result out through a variable captured from the enclosing function.
 */
#include "platform/vm/detail/Calls.hpp"

#include "platform/vm/Domain.hpp"
#include "platform/vm/detail/ClassLibrary.hpp"
#include "platform/vm/detail/HostObjects.hpp"

namespace gh::vm::detail {

namespace {

// [-0, +n, m] Pushes the arguments; returns how many.
int PushArguments(lua_State* L, std::span<const lang::Value> args) {
    // Raises a Lua error when there is no room, so callers must be inside a protected body.
    luaL_checkstack(L, static_cast<int>(args.size()) + 4, "too many arguments");
    for (const lang::Value& a : args) {
        PushValue(L, a);
    }
    return static_cast<int>(args.size());
}

// [-1, +0, e] The result at the top converted, inside a protected body.
lang::Value Convert(lua_State* L, const CallResult& result) {
    if (result.type.word == Word::Void || (lua_type(L, -1) == LUA_TNIL && result.type.word != Word::Named)) {
        return {};
    }
    return ToValue(L, -1, result.type, "the result of", result.callee);
}

}  // namespace

void ThrowStackFull() {
    throw lang::InvalidOperationError("Failed to invoke: the Lua stack is full.");
}

lang::Value TakeResult(lua_State* L, const CallResult& result, int base) {
    // Puts the top back on return and also when ToValue throws.
    struct Restore {
        lua_State* L;
        int top;
        ~Restore() { lua_settop(L, top); }
    } restore{L, base};
    if (!ConversionAllocates(L, -1)) {
        return ToValue(L, -1, result.type, "the result of", result.callee);
    }
    lang::Value value;
    // The trailing 1 hands the result over as the body's argument, hence index 1 there.
    Protected(
        L, [&](lua_State* S) { value = ToValue(S, 1, result.type, "the result of", result.callee); }, 1);
    return value;
}

void ThrowCallFailure(lua_State* L, int status, int base) {
    // A nested call with base 5 has its handler at 6 and the error at 7, so the error moves down
    // to 6. An outermost call has its handler at base itself and the error already at base + 1.
    if (lua_gettop(L) > base + 1) {
        lua_replace(L, base + 1);  // the error takes the place of the handler this call pushed
    }
    ThrowFromLua(L, status);
}

lang::Value CallWithAllocatingArgs(lua_State* L, int fnRef, const ScriptObject* self,
                                   std::span<const lang::Value> args, const CallResult& result) {
    lang::Value value;
    Protected(L, [&](lua_State* S) {
        // Starts afresh: Call has dropped what it pushed before the argument that PushValueRaw
        // refused.
        lua_rawgeti(S, LUA_REGISTRYINDEX, fnRef);
        int n = 0;
        if (self) {
            lua_rawgeti(S, LUA_REGISTRYINDEX, self->TableRef());
            ++n;
        }
        n += PushArguments(S, args);
        lua_call(S, n, 1);
        value = Convert(S, result);
    });
    return value;
}

lang::Value CallInstantiated(DomainState& s, const Method& m, const ScriptObject* self,
                             std::span<const lang::Value> args) {
    lua_State* L = OpenState(s);
    StackGuard guard(L);
    lang::Value value;
    Protected(L, [&](lua_State* S) {
        lua_rawgeti(S, LUA_REGISTRYINDEX, m.FunctionRef());
        int n = 0;
        if (self) {
            lua_rawgeti(S, LUA_REGISTRYINDEX, self->TableRef());
            ++n;
        }
        // Type values sit between self and the arguments: with self, one type and two arguments, n
        // ends at 4.
        for (const Ref<DomainType>& g : m.GenericArguments()) {
            PushType(S, *g);
            ++n;
        }
        n += PushArguments(S, args);
        lua_call(S, n, 1);
        value = Convert(S, m.Result());
    });
    return value;
}

Ref<ScriptObject> NewObject(DomainState& s, ScriptType& type, std::span<const lang::Value> args,
                            bool initialize) {
    lua_State* L = OpenState(s);
    StackGuard guard(L);
    Ref<ScriptObject> object;
    Protected(L, [&](lua_State* S) {
        if (!initialize) {
            PushClassTable(S, type.ClassIndex());
            PushNewInstance(S, -1);
        } else {
            PushConstructor(S);
            PushClassTable(S, type.ClassIndex());
            // The class table is the constructor's first argument, which the + 1 counts.
            lua_call(S, PushArguments(S, args) + 1, 1);
        }
        object = ObjectOfTable(S, -1);
    });
    return object;
}

}  // namespace gh::vm::detail
