// Script types are made from the class library's records on their first request; host types are wrapped
// on theirs. Both land in the domain's name index; script types keep their declaration slot, so the
// table's order does not depend on when a type was first asked for.
#include "platform/vm/detail/LoadedTypes.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "platform/vm/Domain.hpp"
#include "platform/vm/detail/Boundary.hpp"
#include "platform/vm/detail/ClassLibrary.hpp"
#include "platform/vm/detail/DomainState.hpp"
#include "platform/vm/detail/Registry.hpp"

namespace gh::vm::detail {

namespace {

using namespace registry;

// What the class library recorded of a declaration: its name, base and interfaces.
struct TypeRecord {
    std::string name;
    std::string base = "object";
    std::vector<std::string> interfaces;
};

// [-0, +0, -] Reads the record of declaration `n` with functions that cannot raise.
void ReadRecord(lua_State* L, lua_Integer n, TypeRecord& r) {
    lua_rawgetp(L, LUA_REGISTRYINDEX, &kNames);
    lua_rawgeti(L, -1, n);
    r.name = ToStdString(L, -1);
    lua_pop(L, 2);
    lua_rawgetp(L, LUA_REGISTRYINDEX, &kExtras);
    if (lua_rawgeti(L, -1, n) == LUA_TTABLE) {  // { base, interfaces, declaration's interfaces }
        int extras = lua_gettop(L);
        if (lua_rawgeti(L, extras, 1) != LUA_TNIL) {
            r.base = NameOfValue(L, -1);
        }
        lua_pop(L, 1);
        for (int list = 2; list <= 3; ++list) {
            if (lua_rawgeti(L, extras, list) == LUA_TTABLE) {
                auto count = static_cast<lua_Integer>(lua_rawlen(L, -1));
                for (lua_Integer i = 1; i <= count; ++i) {
                    lua_rawgeti(L, -1, i);
                    r.interfaces.push_back(NameOfValue(L, -1));
                    lua_pop(L, 1);
                }
            }
            lua_pop(L, 1);
        }
    }
    lua_pop(L, 2);
}

[[gnu::noinline]] ScriptType& MakeScriptType(lua_State* L, lua_Integer n) {
    Domain& d = DomainOf(L);
    DomainState& s = StateOf(d);
    if (!lua_checkstack(L, 6)) {
        throw lang::InvalidOperationError("Failed to read script type " + std::to_string(n) +
                                          ": the Lua stack is full.");
    }
    int top = lua_gettop(L);
    TypeRecord r;
    try {
        ReadRecord(L, n, r);
    } catch (...) {
        lua_settop(L, top);
        throw;
    }
    auto t = std::make_shared<ScriptType>(d, n, r.name, std::move(r.base), std::move(r.interfaces));
    auto slot = static_cast<std::size_t>(n);
    if (s.types.size() < slot) {
        s.types.resize(std::max(slot, s.types.size() * 2));
    }
    s.byName.emplace(std::move(r.name), t);
    s.types[slot - 1] = t;
    return *t;
}

Ref<HostType> WrapHostType(Domain& d, const HostClass& cls) {
    DomainState& s = StateOf(d);
    auto t = std::make_shared<HostType>(d, cls);
    s.hostList.push_back(t);
    s.byName.emplace(cls.FullName(), t);
    s.hostTypes.emplace(&cls, t);
    return t;
}

// [-0, +0, m] LookUpType inside its protected call: the class library's types by name, then the host
// classes. A host type wrapped here becomes known to the class library (a script type may not take its
// name afterwards).
Ref<DomainType> LookUpBody(lua_State* L, std::string_view name, bool wrapHost) {
    lua_rawgetp(L, LUA_REGISTRYINDEX, &kTypes);    // 1
    lua_pushlstring(L, name.data(), name.size());  // 2
    lua_pushvalue(L, 2);
    if (lua_rawget(L, 1) == LUA_TTABLE) {  // 3
        return std::static_pointer_cast<DomainType>(ClassTableType(L, 3)->shared_from_this());
    }
    const HostClass* cls = wrapHost ? HostReflection::Global().Find(name) : nullptr;
    if (!cls) {
        return nullptr;
    }
    lua_settop(L, 2);
    lua_pushboolean(L, !cls->BaseName().empty());  // whether it is an adapted base
    lua_rawset(L, 1);
    return WrapHostType(DomainOf(L), *cls);
}

}  // namespace

ScriptType& ScriptTypeAt(lua_State* L, lua_Integer n) {
    auto& types = StateOf(DomainOf(L)).types;
    auto slot = static_cast<std::size_t>(n);
    if (slot <= types.size() && types[slot - 1]) [[likely]] {
        return static_cast<ScriptType&>(*types[slot - 1]);
    }
    return MakeScriptType(L, n);
}

std::size_t DeclaredTypeCount(const DomainState& s) noexcept {
    return s.declHeads.size();
}

Ref<DomainType> ScriptTypeSlot(DomainState& s, std::size_t index) {
    if (s.L) {
        ScriptTypeAt(s.L, static_cast<lua_Integer>(index + 1));
    }
    return s.types[index];
}

Ref<DomainType> LookUpType(Domain& d, std::string_view name, bool wrapHost) {
    DomainState& s = StateOf(d);
    if (auto it = s.byName.find(name); it != s.byName.end()) {
        return it->second;  // made meanwhile
    }
    lua_State* L = s.L;
    if (!L) {
        const HostClass* cls = wrapHost ? HostReflection::Global().Find(name) : nullptr;
        return cls ? WrapHostType(d, *cls) : nullptr;
    }
    StackGuard guard(L);
    Ref<DomainType> result;
    Protected(L, [&](lua_State* S) { result = LookUpBody(S, name, wrapHost); });
    return result;
}

}  // namespace gh::vm::detail
