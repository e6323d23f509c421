// The C++/Lua boundary: the one trampoline through which Lua calls C++, the carried host errors, the message
// handler, and the one protected road through which C++ calls Lua.
//
// Lua is linked in its C++ build, so a Lua error is a C++ exception (a `lua_longjmp*`) that unwinds C++
// frames and runs their destructors, and a host exception must never reach a Lua frame. The rules:
// - Every C function that Lua calls is made by PushFunction, PushClosure or FunctionEntry, which wrap it in
//   the trampoline Lua<Body>: the body runs inside try; Lua's own errors pass through; any other exception
//   is boxed and raised as a Lua error carrying it, after the catch block is left.
// - Host code outside a protected call uses only Lua API functions that cannot raise (marked `-` in the
//   stack-effect comments: pushing scalars, the raw gets, settop without to-be-closed slots, to*, type
//   tests). Everything else runs inside PCall (a Lua function already on the stack) or Protected (a C++
//   body), which turn a failure into the layer's errors: the carried exception rethrown as it was, else
//   ScriptError with the message, the traceback and the chunk name.
//
// Stack effects are written as in Lua's manual: [-pops, +pushes, x] with x `-` (raises nothing), `m`
// (raises memory errors only) or `e` (raises any error).
#pragma once

#include <lua.hpp>

#include <exception>
#include <string>
#include <string_view>
#include <type_traits>

// Lua's error jump, as its C++ build throws it (a pointer to this record); the trampoline lets it pass.
// The layout is Lua's own (ldo.c with luai_jmpbuf an int): the type is named here only to be caught.
struct lua_longjmp {
    lua_longjmp* previous;
    int b;
    volatile int status;
};

namespace gh::vm::detail {

// [-0, +0, v] Raises a Lua error whose value is a userdata carrying `e` (scripts read its `kind` and
// `message`; the host side rethrows `e` itself).
[[noreturn]] void RaiseCarried(lua_State* L, std::exception_ptr e);

// The trampoline: Body(L) with host exceptions carried as Lua errors.
template <int (*Body)(lua_State*)>
int Lua(lua_State* L) {
    std::exception_ptr pending;
    try {
        return Body(L);
    } catch (lua_longjmp*) {
        throw;  // a Lua error: unwinds to its protected call
    } catch (...) {
        pending = std::current_exception();
    }
    RaiseCarried(L, std::move(pending));
}

// [-0, +1, -] Pushes Body as a Lua function.
template <int (*Body)(lua_State*)>
void PushFunction(lua_State* L) {
    lua_pushcclosure(L, &Lua<Body>, 0);
}

// [-n, +1, m] Pushes Body as a closure over the top `n` values.
template <int (*Body)(lua_State*)>
void PushClosure(lua_State* L, int n) {
    lua_pushcclosure(L, &Lua<Body>, n);
}

// An entry of a function table for luaL_setfuncs.
template <int (*Body)(lua_State*)>
constexpr luaL_Reg FunctionEntry(const char* name) {
    return {name, &Lua<Body>};
}

// The message handler of every protected call: carried host errors stay as they are; any other error
// becomes { message, traceback, chunk } (indexes 1 to 3). [-1, +1, m]
// A call of a nil field or method whose read was the last missing host member noted (same function,
// same line, same name) is told as "Failed to call 'Type.Name': 'Type' has no member 'Name'.".
int MessageHandler(lua_State* L);
// [-0, +0, m] Notes that the Lua function calling this C function read `type`'s missing member named by
// the string at `key` (an absolute index), so that a call of the nil it got names both.
void NoteMissingMember(lua_State* L, std::string_view type, int key);
// [-0, +1, -] Pushes the message handler.
[[gnu::always_inline]] inline void PushMessageHandler(lua_State* L) {
    PushFunction<MessageHandler>(L);
}

// [-(nargs + 1), +nresults, e] Calls the function below the top `nargs` values, with the message handler
// just below the function, in protected mode. On success the handler stays below the results; on failure
// the handler and the error are popped and the error is thrown (ThrowFromLua).
[[noreturn, gnu::cold]] void ThrowCallError(lua_State* L, int status);
[[gnu::always_inline]] inline void PCall(lua_State* L, int nargs, int nresults) {
    int status = lua_pcall(L, nargs, nresults, -(nargs + 2));
    if (status != LUA_OK) [[unlikely]] {
        ThrowCallError(L, status);
    }
}

// [-nargs, +0, e] Runs body(L) on a fresh Lua frame inside a protected call, through the trampoline, with
// the top `nargs` values moved onto that frame (at 1 to nargs). The body may use any Lua API function; what
// it leaves on its frame is dropped. A failure throws as PCall does.
void RunProtected(lua_State* L, void (*call)(void* body, lua_State* L), void* body, int nargs);
template <class F>
void Protected(lua_State* L, F&& body, int nargs = 0) {
    using Body = std::remove_reference_t<F>;
    RunProtected(
        L, [](void* b, lua_State* S) { (*static_cast<Body*>(b))(S); }, &body, nargs);
}

// [-1, +0, -] Pops the error value of a failed protected call and throws: the carried exception, else
// ScriptError.
[[noreturn]] void ThrowFromLua(lua_State* L, int status);

// [-0, +0, -] Whether the value at `idx` has the metatable stored in the registry under `key`.
bool HasMeta(lua_State* L, int idx, const void* key);

// [-0, +0, -] The string at `idx`; empty for any other value (numbers are not converted).
std::string ToStdString(lua_State* L, int idx);

// [-0, +0, m] Sets up the carried errors' metatable.
void OpenBoundary(lua_State* L);

#if !defined(NDEBUG) || defined(GH_VM_STACK_CHECKS)
inline constexpr bool kStackChecks = true;
#else
inline constexpr bool kStackChecks = false;
#endif

// Checks that a scope leaves the Lua stack as it found it (debug builds and GH_VM_STACK_CHECKS, which the
// sanitizer builds define); a mismatch aborts.
class StackGuard {
  public:
#if !defined(NDEBUG) || defined(GH_VM_STACK_CHECKS)
    explicit StackGuard(lua_State* L, int delta = 0) : L_(L), expected_(lua_gettop(L) + delta) {}
    ~StackGuard() {
        if (std::uncaught_exceptions() == 0 && lua_gettop(L_) != expected_) {
            Fail(lua_gettop(L_), expected_);
        }
    }
    [[noreturn]] static void Fail(int got, int expected);

  private:
    lua_State* L_;
    int expected_;
#else
    explicit StackGuard(lua_State*, int = 0) {}
    [[noreturn]] static void Fail(int got, int expected);
#endif
};

}  // namespace gh::vm::detail
