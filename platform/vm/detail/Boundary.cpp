// Carried errors are full userdata holding a std::exception_ptr (destroyed by __gc), raised with lua_error;
// the host side of a protected call rethrows the pointer's exception unchanged. Script errors reach the
// host through the message handler's { message, traceback, chunk } table, read with raw integer gets so
// that throwing the ScriptError needs no Lua allocation.
#include "platform/vm/detail/Boundary.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/lang/Error.hpp"
#include "platform/vm/Errors.hpp"
#include "platform/vm/detail/Registry.hpp"
#include "platform/vm/detail/StateReaper.hpp"

namespace gh::vm::detail {

namespace {

using registry::kErrorMeta;
using registry::kMissingMember;

std::string KindOf(const std::exception_ptr& e) {
    try {
        std::rethrow_exception(e);
    } catch (const lang::Error& err) {
        return err.KindName();
    } catch (...) {
        return "Exception";
    }
}

std::exception_ptr& CarriedAt(lua_State* L, int idx) {
    return *static_cast<std::exception_ptr*>(lua_touserdata(L, idx));
}

bool IsCarried(lua_State* L, int idx) {
    return lua_type(L, idx) == LUA_TUSERDATA && HasMeta(L, idx, &kErrorMeta);
}

// __gc: [-0, +0, -]
int ErrorGc(lua_State* L) {
    CarriedAt(L, 1).~exception_ptr();
    return 0;
}

// __index: [-0, +(0|1), m] `kind` and `message`.
int ErrorIndex(lua_State* L) {
    std::string key = ToStdString(L, 2);
    if (key != "kind" && key != "message") {
        return 0;
    }
    std::string value = key == "kind" ? KindOf(CarriedAt(L, 1)) : lang::MessageOf(CarriedAt(L, 1));
    lua_pushlstring(L, value.data(), value.size());
    return 1;
}

// __tostring: [-0, +1, m] "<kind>: <message>".
int ErrorToString(lua_State* L) {
    std::string text = KindOf(CarriedAt(L, 1)) + ": " + lang::MessageOf(CarriedAt(L, 1));
    lua_pushlstring(L, text.data(), text.size());
    return 1;
}

}  // namespace

void NoteMissingMember(lua_State* L, std::string_view type, int key) {
    lua_Debug ar;
    if (!lua_getstack(L, 1, &ar) || !lua_getinfo(L, "lf", &ar)) {
        return;
    }
    // [function]
    if (lua_rawgetp(L, LUA_REGISTRYINDEX, &kMissingMember) != LUA_TTABLE) {
        lua_pop(L, 1);
        lua_createtable(L, 4, 0);
        lua_pushvalue(L, -1);
        lua_rawsetp(L, LUA_REGISTRYINDEX, &kMissingMember);
    }
    lua_pushvalue(L, key);
    lua_rawseti(L, -2, 1);
    lua_pushlstring(L, type.data(), type.size());
    lua_rawseti(L, -2, 2);
    lua_pushvalue(L, -2);
    lua_rawseti(L, -2, 3);
    lua_pushinteger(L, ar.currentline);
    lua_rawseti(L, -2, 4);
    lua_pop(L, 2);
}

namespace {

// [-0, +0, m] Replaces the message at 1 when it is Lua's "attempt to call a nil value (field|method 'X')"
// raised where the last missing host member X was read (the function at level 1, at the same line).
// Hazard: another nil field X called on the line that read the missing member is told the same way.
void NameMissingMemberCall(lua_State* L) {
    static constexpr char kCallNil[] = "attempt to call a nil value (";
    const char* message = lua_tostring(L, 1);
    const char* at = std::strstr(message, kCallNil);
    if (at == nullptr) {
        return;
    }
    const char* name = at + sizeof kCallNil - 1;
    if (std::strncmp(name, "field '", 7) == 0) {
        name += 7;
    } else if (std::strncmp(name, "method '", 8) == 0) {
        name += 8;
    } else {
        return;
    }
    const char* nameEnd = std::strchr(name, '\'');
    if (nameEnd == nullptr || std::strcmp(nameEnd, "')") != 0) {
        return;
    }
    lua_Debug ar;
    if (!lua_getstack(L, 1, &ar) || !lua_getinfo(L, "lf", &ar)) {
        return;
    }
    // [function, record]
    if (lua_rawgetp(L, LUA_REGISTRYINDEX, &kMissingMember) != LUA_TTABLE) {
        lua_pop(L, 2);
        return;
    }
    lua_rawgeti(L, -1, 3);
    const bool sameFunction = lua_rawequal(L, -1, -3) != 0;
    lua_rawgeti(L, -2, 4);
    const bool sameLine = lua_tointeger(L, -1) == ar.currentline;
    lua_pop(L, 2);
    std::size_t length = 0;
    lua_rawgeti(L, -1, 1);
    const char* member = lua_tolstring(L, -1, &length);
    lua_rawgeti(L, -2, 2);
    const char* type = lua_tostring(L, -1);
    // [function, record, member, type]
    if (sameFunction && sameLine && member != nullptr && type != nullptr &&
        length == static_cast<std::size_t>(nameEnd - name) && std::memcmp(member, name, length) == 0) {
        lua_pushlstring(L, message, static_cast<std::size_t>(at - message));  // the position
        lua_pushfstring(L, "%sFailed to call '%s.%s': '%s' has no member '%s'.", lua_tostring(L, -1), type,
                        member, type, member);
        lua_replace(L, 1);
        lua_pop(L, 1);
    }
    lua_pop(L, 4);
}

}  // namespace

int MessageHandler(lua_State* L) {
    if (IsCarried(L, 1)) {
        return 1;
    }
    lua_settop(L, 1);
    if (lua_type(L, 1) != LUA_TSTRING) {
        luaL_tolstring(L, 1, nullptr);
        lua_replace(L, 1);
    }
    NameMissingMemberCall(L);
    lua_createtable(L, 3, 0);
    lua_pushvalue(L, 1);
    lua_rawseti(L, -2, 1);
    luaL_traceback(L, L, nullptr, 1);
    lua_rawseti(L, -2, 2);
    lua_Debug ar;
    for (int level = 0; lua_getstack(L, level, &ar); ++level) {
        lua_getinfo(L, "S", &ar);
        if (ar.what[0] != 'C') {
            const char* src = ar.source;
            lua_pushstring(L, src[0] == '=' || src[0] == '@' ? src + 1 : ar.short_src);
            lua_rawseti(L, -2, 3);
            break;
        }
    }
    return 1;
}

namespace {

struct ProtectedJob {
    void (*call)(void*, lua_State*);
    void* body;
};

// [-(1 + n), +0, e] Runs the job given as light userdata, with the n values above it.
int RunJob(lua_State* L) {
    auto* job = static_cast<ProtectedJob*>(lua_touserdata(L, 1));
    lua_remove(L, 1);
    job->call(job->body, L);
    return 0;
}

}  // namespace

void RaiseCarried(lua_State* L, std::exception_ptr e) {
    if (IsClosing(L)) {
        // A closing state finalizes nothing it makes now: the error is its text alone.
        std::string text = KindOf(e) + ": " + lang::MessageOf(e);
        lua_pushlstring(L, text.data(), text.size());
        lua_error(L);  // unwinds as a C++ exception: `text` and `e` are destroyed on the way
    }
    void* slot = lua_newuserdatauv(L, sizeof(std::exception_ptr), 0);
    new (slot) std::exception_ptr(std::move(e));
    lua_rawgetp(L, LUA_REGISTRYINDEX, &kErrorMeta);
    lua_setmetatable(L, -2);
    lua_error(L);
    std::abort();  // lua_error does not return
}

void ThrowCallError(lua_State* L, int status) {
    lua_remove(L, -2);
    ThrowFromLua(L, status);
}

void RunProtected(lua_State* L, void (*call)(void*, lua_State*), void* body, int nargs) {
    if (!lua_checkstack(L, 3)) {
        lua_pop(L, nargs);
        throw lang::InvalidOperationError("Failed to enter the domain: the Lua stack is full.");
    }
    ProtectedJob job{call, body};
    PushMessageHandler(L);
    PushFunction<RunJob>(L);
    lua_pushlightuserdata(L, &job);
    if (nargs > 0) {
        lua_rotate(L, -(nargs + 3), 3);  // [handler, job, ud, args...]
    }
    PCall(L, nargs + 1, 0);
    lua_pop(L, 1);
}

void ThrowFromLua(lua_State* L, int status) {
    if (IsCarried(L, -1)) {
        std::exception_ptr e = CarriedAt(L, -1);
        lua_pop(L, 1);
        std::rethrow_exception(e);
    }
    std::string message, traceback, chunk;
    if (lua_type(L, -1) == LUA_TTABLE) {
        lua_rawgeti(L, -1, 1);
        message = ToStdString(L, -1);
        lua_rawgeti(L, -2, 2);
        traceback = ToStdString(L, -1);
        lua_rawgeti(L, -3, 3);
        chunk = ToStdString(L, -1);
        lua_pop(L, 4);
    } else {
        message = lua_type(L, -1) == LUA_TSTRING ? ToStdString(L, -1) : "error object is not a string";
        lua_pop(L, 1);
        if (status == LUA_ERRMEM) {
            message = "not enough memory";
        }
    }
    throw ScriptError(message, traceback, chunk);
}

bool HasMeta(lua_State* L, int idx, const void* key) {
    if (!lua_getmetatable(L, idx)) {
        return false;
    }
    lua_rawgetp(L, LUA_REGISTRYINDEX, key);
    bool same = lua_rawequal(L, -1, -2);
    lua_pop(L, 2);
    return same;
}

std::string ToStdString(lua_State* L, int idx) {
    if (lua_type(L, idx) != LUA_TSTRING) {
        return {};
    }
    std::size_t n = 0;
    const char* s = lua_tolstring(L, idx, &n);
    return std::string(s, n);
}

void OpenBoundary(lua_State* L) {
    static const luaL_Reg kErrorMetaFunctions[] = {FunctionEntry<ErrorGc>("__gc"),
                                                   FunctionEntry<ErrorIndex>("__index"),
                                                   FunctionEntry<ErrorToString>("__tostring"),
                                                   {nullptr, nullptr}};
    lua_createtable(L, 0, 3);
    luaL_setfuncs(L, kErrorMetaFunctions, 0);
    lua_rawsetp(L, LUA_REGISTRYINDEX, &kErrorMeta);
}

void StackGuard::Fail(int got, int expected) {
    std::fprintf(stderr, "Lua stack imbalance: top %d, expected %d\n", got, expected);
    std::abort();
}

}  // namespace gh::vm::detail
