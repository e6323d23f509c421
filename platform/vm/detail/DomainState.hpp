// The per-domain state behind Domain, shared by the interpreter layer's Lua-facing modules: the Lua state,
// the loaded-types table, the script-object handle cache, the registries, and the class library's records.
// Users of the layer never see it; its modules reach it through StateOf and DomainOf.
#pragma once

#include <lua.hpp>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/vm/Domain.hpp"
#include "platform/vm/HostReflection.hpp"
#include "platform/vm/detail/LuaHeap.hpp"

namespace gh::vm::detail {

struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

struct HostSignature;
struct HostCallSite;

// A value record's copy and default as a binding group of its class gave them; an empty one leaves the
// class's own in force.
struct RecordOps {
    std::function<lang::Value(const lang::Value&)> copy;
    std::function<lang::Value()> makeDefault;
};

// A bound method's direct body, and the same body as the closure of a name with that one overload.
struct BoundMethodEntry {
    BoundInvoke invoke;
    int (*closure)(lua_State* L);
};

// A bound delegate invocation and its shape; `seen` is the last other Shape object found equal to it
// (delegates of one C++ signature share theirs), kept so that the next lookup compares addresses only.
struct BoundDelegateEntry {
    lang::ShapeRef shape;
    BoundDelegateInvoke invoke;
    lang::ShapeRef seen;
};

// A field binding as the domain holds it, with where it binds (whose name views the binding's).
struct BoundFieldEntry {
    FieldBinding binding;
    BoundField where;
};

struct DomainState {
    std::unique_ptr<LuaHeap> heap;  // the Lua state's memory: destroyed last, after the state is closed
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
    // Counts registrations of redirections and bound methods (call sites cache their lookups).
    std::uint64_t redirectionGeneration = 0;
    std::unordered_map<const HostMethodInfo*, Ref<Method>> redirectHandles;
    // Host methods' parameter and result types, resolved once per domain (see HostObjects.cpp).
    std::unordered_map<const HostMethodInfo*, std::unique_ptr<HostSignature>> signatures;
    // The call sites of the host method closures made so far (their upvalues point here).
    std::vector<std::unique_ptr<HostCallSite>> callSites;
    // Bound methods' direct bodies (none of them redirected: an earlier redirection keeps its method).
    std::unordered_map<const HostMethodInfo*, BoundMethodEntry> boundMethods;
    // Bound delegate invocations by shape (first registration wins).
    std::vector<BoundDelegateEntry> boundDelegates;
    // Bound fields by class and name (first registration wins).
    std::unordered_map<const HostClass*,
                       std::unordered_map<std::string, BoundFieldEntry, StringHash, std::equal_to<>>>
        boundFields;
    std::unordered_map<std::string, Ref<Adaptor>> adaptors;
    std::vector<BindingGroup> groups;
    std::unordered_map<const HostClass*, RecordOps> records;  // from the binding groups of value records
    // The class library's per-type records, by declaration index - 1 (their size is the number of script
    // types declared): the head of the type's declaration chain (1-based entry, 0: none pending, -1: the
    // handles are built), and whether the class is adapted (below a host base).
    std::vector<lua_Integer> declHeads;
    std::vector<char> adaptedClasses;
    // Per declaration-log entry (0-based): the type's previous entry * 2 + isStatic.
    std::vector<lua_Integer> declLinks;

    DomainState();
    ~DomainState();
    DomainState(const DomainState&) = delete;
    DomainState& operator=(const DomainState&) = delete;
};

// The state of domain `d`.
inline DomainState& StateOf(Domain& d) noexcept {
    return *d.state_;
}

// The bound invocation of delegates of `shape`; null when the domain has none.
inline BoundDelegateInvoke FindBoundDelegate(DomainState& s, const lang::ShapeRef& shape) {
    for (BoundDelegateEntry& e : s.boundDelegates) {
        if (e.seen == shape || e.shape == shape) {
            return e.invoke;
        }
        if (*e.shape == *shape) {
            e.seen = shape;
            return e.invoke;
        }
    }
    return nullptr;
}

// The binding group's copy and default for value-record class `cls`; null when the domain has none.
inline const RecordOps* FindRecordOps(DomainState& s, const HostClass& cls) {
    auto it = s.records.find(&cls);
    return it == s.records.end() ? nullptr : &it->second;
}

[[noreturn, gnu::cold]] void ThrowReleased();
// The domain a Lua state belongs to (kept in the state's extra space). [-0, +0, -] Raises
// InvalidOperationError in a state whose domain is gone (finalizers running while it closes).
inline Domain& DomainOf(lua_State* L) {
    Domain* d = *static_cast<Domain**>(lua_getextraspace(L));
    if (!d) [[unlikely]] {
        ThrowReleased();
    }
    return *d;
}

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
    // Whether this is the outermost call into the domain.
    bool Outermost() const noexcept { return d_.entered_ == 1; }

  private:
    // Deletes a domain whose last reference went during the call (out of line: the rare path).
    static void Finish(Domain& d);
    Domain& d_;
};

// Values a domain's stack holds between calls: the outermost calls' message handler.
inline constexpr int kBaseDepth = 1;

// The domain's Lua state; raises InvalidOperationError once the domain is closed.
lua_State* OpenState(DomainState& s);

}  // namespace gh::vm::detail
