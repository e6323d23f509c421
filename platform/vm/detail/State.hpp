// Internals shared by the domain's source files: the per-domain state behind Domain, the C++/Lua boundary
// (trampoline, carried errors, message handler, stack guard) and value conversion.
//
// Boundary rules: every C function Lua calls is Lua<Body>: the body runs inside try; an escaping C++
// exception is boxed and raised as a Lua error only after the catch block is left. Bodies keep no object
// with a destructor alive across a Lua API call that can raise (errors are long jumps). C++ code outside a
// protected call uses only API functions that cannot raise (pushing scalars, rawgeti, settop, to*).
#pragma once

#include <lua.hpp>

#include <exception>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/vm/Domain.hpp"
#include "platform/vm/HostReflection.hpp"

namespace gh::vm::detail {

struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

struct DomainState {
    lua_State* L = nullptr;
    Domain* domain = nullptr;
    // Shared with the domain's types: null once the domain is gone (what DomainType::GetDomain reads).
    std::shared_ptr<Domain*> life;
    // Script types by declaration index - 1 (the class library's order); an entry stays null until the
    // type is first asked for (ScriptTypeAt), so declaring a type makes no C++ object.
    std::vector<Ref<DomainType>> types;
    std::vector<Ref<DomainType>> hostList;  // then host types, in resolution order
    // The types made so far, script and host, by full name (the class library keeps the names of all).
    std::unordered_map<std::string, Ref<DomainType>, StringHash, std::equal_to<>> byName;
    std::unordered_map<const HostClass*, Ref<HostType>> hostTypes;
    std::unordered_map<const void*, std::weak_ptr<ScriptObject>> objects;
    std::unordered_map<const HostMethodInfo*, Redirection> redirections;
    std::unordered_map<const HostMethodInfo*, Ref<Method>> redirectHandles;
    std::map<std::pair<const HostClass*, std::string>, FieldBinding, std::less<>> boundFields;
    std::unordered_map<std::string, Ref<Adaptor>> adaptors;
    std::vector<BindingGroup> groups;
    lang::Value scratch;  // a result on its way onto the Lua stack
    // The class library's per-type records, by declaration index - 1 (their size is the number of script
    // types declared): the head of the type's declaration chain (1-based entry, 0: none pending, -1: the
    // handles are built), and whether the class is adapted (below a host base).
    std::vector<lua_Integer> declHeads;
    std::vector<char> adaptedClasses;
    // Per declaration-log entry (0-based): the type's previous entry * 2 + isStatic.
    std::vector<lua_Integer> declLinks;
};

// One call into the domain: holds the domain's lock and counts as entered, so a release of the last
// reference during the call is deferred to the end of the outermost call (see Domain::Release). The domain
// must not be touched after the scope ends.
class CallScope {
  public:
    [[gnu::always_inline]] explicit CallScope(Domain& d) : d_(d) {
        d_.mutex_.lock();
        ++d_.entered_;
    }
    [[gnu::always_inline]] ~CallScope() {
        bool release = --d_.entered_ == 0 && d_.releasePending_;
        d_.mutex_.unlock();
        if (release) [[unlikely]] {
            Finish(d_);
        }
    }
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;

  private:
    // Deletes a domain whose last reference went during the call (out of line: the rare path).
    static void Finish(Domain& d);
    Domain& d_;
};

// The domain a Lua state belongs to (kept in the state's extra space).
inline Domain& DomainOf(lua_State* L) {
    return **static_cast<Domain**>(lua_getextraspace(L));
}

[[noreturn]] void RaiseCarried(lua_State* L, std::exception_ptr* pending);

template <int (*Body)(lua_State*)>
int Lua(lua_State* L) {
    std::exception_ptr* pending = nullptr;  // trivially destructible: safe where Lua jumps
    int results = 0;
    try {
        results = Body(L);
    } catch (...) {
        pending = new std::exception_ptr(std::current_exception());
    }
    if (pending) {
        RaiseCarried(L, pending);
    }
    return results;
}

// The message handler of every C++ -> Lua call: leaves carried host errors as they are; turns any other
// error into a table { message, traceback, chunk }.
int MessageHandler(lua_State* L);
// Pops the error value of a failed protected call and throws: the carried exception, else ScriptError.
[[noreturn]] void ThrowFromLua(lua_State* L, int status);

// Checks that a scope leaves the Lua stack as it found it (debug builds and GH_VM_STACK_CHECKS).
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
#endif
};

// --- Values ---
// Pushes `v` (objects of this domain as their tables, other objects as host userdata). May raise Lua
// errors: call from protected code only.
void PushValue(lua_State* L, const lang::Value& v);
// Pushes `v` when that needs no allocation (null, flags, numbers, this domain's script objects); returns
// false and pushes nothing otherwise.
bool PushValueRaw(lua_State* L, const lang::Value& v);
// The Lua value at `idx` as the declared type; raises ArgumentError ("Failed to convert <what> '<name>'")
// when it does not fit. The message is built only on failure.
lang::Value ToValue(lua_State* L, int idx, std::string_view type, const char* what,
                    std::string_view name = {});
// Whether ToValue would accept the value.
bool Accepts(lua_State* L, int idx, std::string_view type);
// Whether a boxed value fits a declared type (the by-names argument check).
bool ValueAccepts(Domain& d, const lang::Value& v, std::string_view type);
// The script object behind the table at `idx`, made on first request; null when it is no script instance.
Ref<ScriptObject> ObjectOfTable(lua_State* L, int idx);
// The domain type a Lua type value stands for (class table or host type proxy); null otherwise.
Ref<DomainType> TypeOfValue(lua_State* L, int idx);
// Pushes the Lua value for a domain type (class table or host type proxy).
void PushType(lua_State* L, DomainType& t);

// The script function at `idx` as a delegate of `type` (a shape name or a convertor target).
lang::MulticastDelegate FunctionToDelegate(lua_State* L, int idx, std::string_view type);
// Whether `type` names a delegate type for this domain.
bool IsDelegateType(Domain& d, std::string_view type);

// Class(...) as scripts call it: [class, args...] -> [instance] (fields, constructor, adaptor wrapper).
int Construct(lua_State* L);
// Pushes a new instance of the class at `classIdx`: fields at their defaults, nothing else.
void PushNewInstance(lua_State* L, int classIdx);

// [-1, +0] Builds the pending declarations of the ScriptType given as light userdata (a protected call).
int BuildTypeEntry(lua_State* L);

// --- Script types made on demand ---
// The script type that the class library declared under index `n` (1-based), made on its first request
// from what the class library recorded (name, base, interfaces). Reads the Lua state only with functions
// that cannot raise, so it may run outside a protected call; raises what C++ allocation raises. The caller
// holds the domain's lock.
ScriptType& ScriptTypeAt(lua_State* L, lua_Integer n);
// How many script types the class library has declared (raises nothing).
std::size_t DeclaredTypeCount(lua_State* L);
// The type under `name`: one already made, else a declared script type (made now), else, when `wrapHost`,
// a registered host class (wrapped, appended to the loaded-types table and made known to the class library
// by name). Null when there is none. Makes one protected call when the Lua state is open; the caller is in a
// CallScope. Raises what a made type's construction raises.
Ref<DomainType> LookUpType(Domain& d, std::string_view name, bool wrapHost);

// Opens the standard libraries, the class library and the text-only `load`.
void OpenLibraries(lua_State* L);

}  // namespace gh::vm::detail
