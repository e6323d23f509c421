// The class library's declarations: `class`, `sig`, `import`, the declaring metatables of class tables and
// their `static` tables, the records a declaration leaves (see Registry.hpp), and the build of a type's
// handles from those records at its first use.
//
// Hazards: declarations run while an assembly loads, thousands at a time, so `class` and a method
// declaration make no C++ object (the ScriptType and its handles come later). A declaration that fails
// half-way must not leave the records inconsistent: the C++ vectors are grown before the Lua tables are
// written, so the push_back calls after them cannot throw.
#include "platform/vm/detail/ClassLibrary.hpp"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/vm/Collections.hpp"
#include "platform/vm/Domain.hpp"
#include "platform/vm/Errors.hpp"
#include "platform/vm/detail/Boundary.hpp"
#include "platform/vm/detail/DomainState.hpp"
#include "platform/vm/detail/HostObjects.hpp"
#include "platform/vm/detail/LoadedTypes.hpp"
#include "platform/vm/detail/Registry.hpp"

namespace gh::vm::detail {

using namespace registry;

namespace {

// Reads a function or sig table at `idx` into a method declaration; false when it is neither. A sig
// table is { parameters, result, function }; the function takes its place on the stack.
bool ReadSignature(lua_State* L, int idx, bool isInstance, std::vector<std::string>& params, std::string& ret,
                   std::vector<std::string>& generics) {
    ret = "object";
    if (lua_type(L, idx) == LUA_TTABLE && HasMeta(L, idx, &kSigMeta)) {
        lua_rawgeti(L, idx, 1);  // parameters: type words, full names, class tables or host types
        int list = lua_gettop(L);
        if (lua_type(L, list) == LUA_TTABLE) {
            int n = static_cast<int>(lua_rawlen(L, list));
            for (int i = 1; i <= n; ++i) {
                lua_rawgeti(L, list, i);
                params.push_back(NameOfValue(L, lua_gettop(L)));
                lua_pop(L, 1);
            }
            lua_pushstring(L, "generic");
            if (lua_rawget(L, list) == LUA_TTABLE) {
                int g = static_cast<int>(lua_rawlen(L, -1));
                for (int i = 1; i <= g; ++i) {
                    lua_rawgeti(L, -1, i);
                    generics.push_back(ToStdString(L, -1));
                    lua_pop(L, 1);
                }
            }
            lua_pop(L, 1);
        }
        lua_pop(L, 1);
        if (lua_rawgeti(L, idx, 2) != LUA_TNIL) {
            ret = NameOfValue(L, lua_gettop(L));
        }
        lua_pop(L, 1);
        lua_rawgeti(L, idx, 3);
        lua_replace(L, idx);
        return lua_type(L, idx) == LUA_TFUNCTION;
    }
    if (lua_type(L, idx) != LUA_TFUNCTION) {
        return false;
    }
    lua_Debug ar;
    lua_pushvalue(L, idx);
    lua_getinfo(L, ">u", &ar);
    int n = ar.nparams - (isInstance ? 1 : 0);
    for (int i = 0; i < n; ++i) {
        params.emplace_back("object");
    }
    return true;
}

// Makes the handle of one declaration: `name` at nameIdx, the function or sig table at valueIdx (replaced
// by the function). Values that are neither declare nothing.
void AddDeclaration(lua_State* L, ScriptType* type, int nameIdx, int valueIdx, bool isStatic) {
    if (lua_type(L, nameIdx) != LUA_TSTRING) {
        return;
    }
    std::string name = ToStdString(L, nameIdx);
    bool ctor = !isStatic && name == "ctor";
    std::vector<std::string> params, generics;
    std::string ret;
    if (!ReadSignature(L, valueIdx, !isStatic, params, ret, generics)) {
        return;
    }
    lua_pushvalue(L, valueIdx);
    int ref = luaL_ref(L, LUA_REGISTRYINDEX);
    auto m = std::make_shared<Method>(Method::Init{type, ctor ? ".ctor" : name, std::move(params),
                                                   ctor ? "void" : ret, isStatic, std::move(generics), ref,
                                                   nullptr});
    if (ctor) {
        type->AddConstructor(std::move(m));
    } else {
        type->AddMethod(std::move(m));
    }
}

int DefineType(lua_State* L);

// The protocol-message form of a field from its `proto` table at `idx` (see ScriptMessageField): values
// of the wrong kind read as absent, for the serializer to refuse.
ScriptMessageField ReadMessageField(lua_State* L, int idx) {
    ScriptMessageField m;
    if (lua_rawgeti(L, idx, 1) == LUA_TNUMBER && lua_isinteger(L, -1)) {
        m.number = lua_tointeger(L, -1);
    }
    lua_pop(L, 1);
    if (lua_rawgeti(L, idx, 2) == LUA_TSTRING) {
        m.protoType = ToStdString(L, -1);
    }
    lua_pop(L, 1);
    lua_pushliteral(L, "packed");
    m.packed = lua_rawget(L, idx) == LUA_TBOOLEAN && lua_toboolean(L, -1);
    lua_pop(L, 1);
    lua_pushliteral(L, "repeated");
    m.repeated = m.packed || (lua_rawget(L, idx) == LUA_TBOOLEAN && lua_toboolean(L, -1));
    lua_pop(L, 1);
    lua_pushliteral(L, "type");
    lua_rawget(L, idx);
    m.messageType = NameOfValue(L, lua_gettop(L));
    lua_pop(L, 1);
    return m;
}

bool IsSig(lua_State* L, int idx, int sigMetaIdx) {
    if (!lua_getmetatable(L, idx)) {
        return false;
    }
    bool isSig = lua_rawequal(L, -1, sigMetaIdx);
    lua_pop(L, 1);
    return isSig;
}

// __newindex of a class table (instance methods, "ctor") and of its `static` table (static methods): key at
// 2, value at 3, the class at `classIdx`; upvalue 1: the declaration log, upvalue 2: the sig metatable. A
// function or sig table under a text key is a declaration. While the type's handles are not built it is
// recorded: its key and value go to the log, its link (previous entry of the type * 2 + isStatic) to the
// domain's link list, and the type's head moves to it. Once they are built its handle is made at once. The
// function is stored in the class, except constructors; other values are stored as they are (static
// fields). No C++ object is live here: declaring costs no allocation but the log's.
void DeclareWork(lua_State* L, int classIdx, bool isStatic) {
    int fnIdx = 3;
    int kind = lua_type(L, 3);
    if (kind == LUA_TTABLE && IsSig(L, 3, lua_upvalueindex(2))) {
        lua_rawgeti(L, 3, 3);
        fnIdx = lua_gettop(L);
        kind = lua_type(L, fnIdx);
    }
    if (kind == LUA_TFUNCTION && lua_type(L, 2) == LUA_TSTRING) {
        lua_Integer n = ClassIndexOf(L, classIdx);
        DomainState& s = StateOf(DomainOf(L));
        lua_Integer& head = s.declHeads[static_cast<std::size_t>(n - 1)];
        if (head >= 0) {
            auto at = static_cast<lua_Integer>(s.declLinks.size());
            s.declLinks.push_back(head * 2 + (isStatic ? 1 : 0));
            head = at + 1;
            lua_pushvalue(L, 2);
            lua_rawseti(L, lua_upvalueindex(1), 2 * at + 1);
            lua_pushvalue(L, 3);
            lua_rawseti(L, lua_upvalueindex(1), 2 * at + 2);
        } else {
            AddDeclaration(L, &ScriptTypeAt(L, n), 2, 3, isStatic);
        }
        if (!isStatic) {
            std::size_t length = 0;
            const char* key = lua_tolstring(L, 2, &length);
            if (length == 4 && std::memcmp(key, "ctor", 4) == 0) {
                return;
            }
        }
    }
    lua_pushvalue(L, 2);
    lua_pushvalue(L, fnIdx);
    lua_rawset(L, classIdx);
}

int Declare(lua_State* L) {
    lua_settop(L, 3);
    DeclareWork(L, 1, false);
    return 0;
}

// The `static` tables share one metatable; each holds its class under kClassKey.
int DeclareStatic(lua_State* L) {
    lua_settop(L, 3);
    lua_rawgetp(L, 1, &kClassKey);
    DeclareWork(L, 4, true);
    return 0;
}

// __index of the `static` tables: the class's members.
int StaticIndex(lua_State* L) {
    lua_settop(L, 2);
    lua_rawgetp(L, 1, &kClassKey);
    lua_insert(L, 2);
    lua_gettable(L, 2);
    return 1;
}

// __tostring of class tables: the declared full name.
int ClassToString(lua_State* L) {
    lua_rawgetp(L, LUA_REGISTRYINDEX, &kNames);
    lua_rawgeti(L, -1, ClassIndexOf(L, 1));
    return 1;
}

// sig(parameters [, result], function) -> { parameters, result, function } under the sig metatable
// (upvalue 1); the names in it are read when the type's handles are built.
int Sig(lua_State* L) {
    luaL_checktype(L, 1, LUA_TTABLE);
    int fn = lua_gettop(L);
    luaL_checktype(L, fn, LUA_TFUNCTION);
    lua_createtable(L, 3, 0);
    lua_pushvalue(L, 1);
    lua_rawseti(L, -2, 1);
    if (fn >= 3) {
        lua_pushvalue(L, 2);
        lua_rawseti(L, -2, 2);
    }
    lua_pushvalue(L, fn);
    lua_rawseti(L, -2, 3);
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_setmetatable(L, -2);
    return 1;
}

// Whether the base value at `idx`, no declared script type, is an adapted base: a host type (by name or
// proxy) below the root. A named host type is wrapped here, as any first use of it does.
bool IsAdaptedHostBase(lua_State* L, int idx) {
    if (HostType* p = TestProxy(L, idx)) {
        return !p->BaseName().empty();
    }
    std::string name = NameOfValue(L, idx);
    Ref<DomainType> t = name.empty() ? nullptr : DomainOf(L).FindType(name);
    return t && t->IsHostType() && !t->BaseName().empty();
}

// Sets the key at -2 to the value at -1 in the table at `idx` when the value is not nil; pops both.
void RawSetIfAny(lua_State* L, int idx) {
    if (lua_isnil(L, -1)) {
        lua_pop(L, 2);
    } else {
        lua_rawset(L, idx);
    }
}

// class(name [, base [, interfaces]]) -> declare(declarations): [-n, +1]. The name is checked here; the
// declaration function keeps the three arguments as upvalues.
int Class(lua_State* L) {
    luaL_checktype(L, 1, LUA_TSTRING);
    lua_settop(L, 3);
    PushClosure<DefineType>(L, 3);
    return 1;
}

// [-1, +1] declare(declarations) -> class table. Records the type (the class library's records, see the
// registry layout) and makes its class table: kTypeKey, kFieldsKey, __index, __name, __tostring, `static`,
// the statics' values, and the metatable (the shared root one, or one whose __index is the base class).
// Below a host base ("adapted") instances fall back to their wrapper's host members. No C++ object is
// live across the Lua calls: the ScriptType is made when the host first asks for it.
int DefineType(lua_State* L) {
    if (lua_type(L, 1) != LUA_TTABLE) {
        return luaL_error(L, "bad argument #1 to 'class' declaration (table expected, got %s)",
                          luaL_typename(L, 1));
    }
    lua_settop(L, 1);
    const int decl = 1, name = lua_upvalueindex(1), base = lua_upvalueindex(2),
              interfaces = lua_upvalueindex(3);
    lua_rawgetp(L, LUA_REGISTRYINDEX, &kTypes);  // 2
    const int types = 2;
    lua_pushvalue(L, name);
    if (lua_rawget(L, types) != LUA_TNIL) {
        throw lang::ArgumentError("Failed to declare type '" + ToStdString(L, name) +
                                  "': the name is taken.");
    }
    lua_pop(L, 1);
    // The base: a class table or the name of a declared type links the class to it now; a name the
    // domain does not know yet resolves when the host first needs it.
    DomainState& s = StateOf(DomainOf(L));
    bool adapted = false;
    int baseClass = 0;
    std::size_t length = 0;
    const char* baseText = lua_type(L, base) == LUA_TSTRING ? lua_tolstring(L, base, &length) : nullptr;
    if (!lua_isnil(L, base) && !(baseText && length == 6 && std::memcmp(baseText, "object", 6) == 0)) {
        lua_pushvalue(L, base);
        if (lua_rawget(L, types) == LUA_TNIL) {  // 3: a declared type's class table or adapted flag
            lua_pop(L, 1);
            lua_pushvalue(L, base);  // 3: the base as given
        }
        lua_Integer m = lua_type(L, 3) == LUA_TTABLE ? ClassIndexOf(L, 3) : 0;
        if (m > 0) {
            baseClass = 3;
            adapted = s.adaptedClasses[static_cast<std::size_t>(m - 1)] != 0;
        } else if (lua_type(L, 3) == LUA_TBOOLEAN) {
            adapted = lua_toboolean(L, 3) != 0;
        } else {
            adapted = IsAdaptedHostBase(L, 3);
        }
    } else {
        lua_pushnil(L);  // 3
    }
    auto n = static_cast<lua_Integer>(s.declHeads.size()) + 1;
    if (s.declHeads.size() == s.declHeads.capacity()) {  // room for this type: push_back below cannot throw
        s.declHeads.reserve(2 * s.declHeads.size() + 64);
        s.adaptedClasses.reserve(2 * s.declHeads.size() + 64);
    }
    lua_createtable(L, 0, 8);  // 4
    const int cls = 4;
    lua_pushinteger(L, n);
    lua_rawsetp(L, cls, &kTypeKey);
    if (adapted) {
        lua_pushvalue(L, cls);
        PushClosure<AdaptedIndex>(L, 1);
        lua_setfield(L, cls, "__index");
        PushFunction<AdaptedNewIndex>(L);
        lua_setfield(L, cls, "__newindex");
    } else {
        lua_pushvalue(L, cls);
        lua_setfield(L, cls, "__index");
    }
    lua_pushvalue(L, name);
    lua_setfield(L, cls, "__name");
    PushFunction<InstanceToString>(L);
    lua_setfield(L, cls, "__tostring");
    lua_pushliteral(L, "fields");
    if (lua_rawget(L, decl) == LUA_TTABLE) {
        lua_rawsetp(L, cls, &kFieldsKey);
    } else {
        lua_pop(L, 1);
    }
    lua_pushliteral(L, "statics");
    if (lua_rawget(L, decl) == LUA_TTABLE) {  // 5: { name = { type, default } }
        lua_pushnil(L);
        while (lua_next(L, 5)) {
            if (lua_type(L, -1) == LUA_TTABLE) {
                lua_pushvalue(L, -2);
                lua_rawgeti(L, -2, 2);
                RawSetIfAny(L, cls);
            }
            lua_pop(L, 1);
        }
    }
    lua_pop(L, 1);
    lua_createtable(L, 0, 1);  // the `static` table
    lua_pushvalue(L, cls);
    lua_rawsetp(L, -2, &kClassKey);
    lua_rawgetp(L, LUA_REGISTRYINDEX, &kStaticMeta);
    lua_setmetatable(L, -2);
    lua_setfield(L, cls, "static");
    if (baseClass) {
        lua_createtable(L, 0, 4);
        lua_rawgetp(L, LUA_REGISTRYINDEX, &kRootMeta);
        for (const char* field : {"__newindex", "__call", "__tostring"}) {
            lua_getfield(L, -1, field);
            lua_setfield(L, -3, field);
        }
        lua_pop(L, 1);
        lua_pushvalue(L, baseClass);
        lua_setfield(L, -2, "__index");
    } else {
        lua_rawgetp(L, LUA_REGISTRYINDEX, &kRootMeta);
    }
    lua_setmetatable(L, cls);
    // The bases and interfaces as declared, for the ScriptType.
    lua_pushliteral(L, "interfaces");
    lua_rawget(L, decl);  // 5
    if (!lua_isnil(L, base) || !lua_isnil(L, interfaces) || !lua_isnil(L, 5)) {
        lua_rawgetp(L, LUA_REGISTRYINDEX, &kExtras);
        lua_createtable(L, 3, 0);
        lua_pushvalue(L, base);
        lua_rawseti(L, -2, 1);
        lua_pushvalue(L, interfaces);
        lua_rawseti(L, -2, 2);
        lua_pushvalue(L, 5);
        lua_rawseti(L, -2, 3);
        lua_rawseti(L, -2, n);
        lua_pop(L, 1);
    }
    lua_settop(L, cls);
    lua_rawgetp(L, LUA_REGISTRYINDEX, &kClasses);
    lua_pushvalue(L, cls);
    lua_rawseti(L, -2, n);
    lua_rawgetp(L, LUA_REGISTRYINDEX, &kNames);
    lua_pushvalue(L, name);
    lua_rawseti(L, -2, n);
    lua_pushvalue(L, name);
    lua_pushvalue(L, cls);
    lua_rawset(L, types);
    s.declHeads.push_back(0);  // reserved above: cannot throw
    s.adaptedClasses.push_back(adapted ? 1 : 0);
    lua_settop(L, cls);
    return 1;
}

// [-0, +0, e] Builds the handles of `type` (on a fresh frame) from what the class library recorded: the
// field declarations under kFieldsKey ({ name = { type, default } }) and the type's chain of declarations,
// applied in declaration order. The log lets go of the entries; the head becomes -1 (built).
void BuildBody(lua_State* L, ScriptType* type) {
    auto index = static_cast<std::size_t>(type->ClassIndex() - 1);
    lua_settop(L, 1);
    PushClassTable(L, type->ClassIndex());  // 2
    lua_rawgetp(L, 2, &kFieldsKey);         // 3
    if (lua_type(L, 3) == LUA_TTABLE) {
        lua_pushnil(L);
        while (lua_next(L, 3)) {
            if (lua_type(L, -2) == LUA_TSTRING && lua_type(L, -1) == LUA_TTABLE) {
                lua_rawgeti(L, -1, 1);
                ScriptField field{ToStdString(L, -3), NameOfValue(L, lua_gettop(L)), std::nullopt};
                lua_pop(L, 1);
                lua_pushliteral(L, "proto");
                if (lua_rawget(L, -2) == LUA_TTABLE) {
                    field.message = ReadMessageField(L, lua_gettop(L));
                }
                lua_pop(L, 1);
                type->AddField(std::move(field));
            }
            lua_pop(L, 1);
        }
    }
    lua_rawgetp(L, LUA_REGISTRYINDEX, &kDeclLog);  // 4
    DomainState& s = StateOf(DomainOf(L));
    std::vector<lua_Integer> chain;  // the type's entries (0-based), last first
    for (lua_Integer i = s.declHeads[index]; i > 0; i = s.declLinks[static_cast<std::size_t>(i - 1)] / 2) {
        chain.push_back(i - 1);
    }
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        lua_rawgeti(L, 4, 2 * *it + 1);  // 5: name
        lua_rawgeti(L, 4, 2 * *it + 2);  // 6: value
        bool isStatic = s.declLinks[static_cast<std::size_t>(*it)] % 2 != 0;
        AddDeclaration(L, type, 5, 6, isStatic);
        lua_settop(L, 4);
    }
    for (lua_Integer at : chain) {  // the log lets go of the values
        lua_pushnil(L);
        lua_rawseti(L, 4, 2 * at + 1);
        lua_pushnil(L);
        lua_rawseti(L, 4, 2 * at + 2);
    }
    s.declHeads[index] = -1;
}

// Pushes a new instance table of the class at `classIdx` with every field at its default, bases first.
// [-1, +1, e] import(name) -> the class table or type proxy of the type under `name`.
int Import(lua_State* L) {
    std::string name = luaL_checkstring(L, 1);
    Ref<DomainType> t = DomainOf(L).FindType(name);
    if (!t) {
        throw TypeLoadError(
            "Failed to import '" + name + "': " +
            (IsInstanceName(name) ? "the instantiation is not registered." : "the domain has no such type."));
    }
    PushType(L, *t);
    return 1;
}

// [-0, +1, m] A new metatable with room for `fields` fields whose __newindex declares through Declare (with
// the declaration log and the sig metatable as its upvalues).
template <int (*Declare)(lua_State*)>
void PushDeclaringMeta(lua_State* L, int fields) {
    lua_createtable(L, 0, fields);
    lua_rawgetp(L, LUA_REGISTRYINDEX, &kDeclLog);
    lua_rawgetp(L, LUA_REGISTRYINDEX, &kSigMeta);
    PushClosure<Declare>(L, 2);
    lua_setfield(L, -2, "__newindex");
}

}  // namespace

std::string NameOfValue(lua_State* L, int idx) {
    switch (lua_type(L, idx)) {
        case LUA_TSTRING:
            return ToStdString(L, idx);
        case LUA_TNUMBER: {
            if (lua_isinteger(L, idx)) {
                return std::to_string(lua_tointeger(L, idx));
            }
            char text[64];
            std::snprintf(text, sizeof text, LUA_NUMBER_FMT,
                          static_cast<LUAI_UACNUMBER>(lua_tonumber(L, idx)));
            return text;
        }
        case LUA_TTABLE:
            if (lua_Integer n = ClassIndexOf(L, idx); n > 0) {
                lua_rawgetp(L, LUA_REGISTRYINDEX, &kNames);
                lua_rawgeti(L, -1, n);
                std::string name = ToStdString(L, -1);
                lua_pop(L, 2);
                return name;
            }
            return {};
        case LUA_TUSERDATA:
            if (HostType* p = TestProxy(L, idx)) {
                return p->FullName();
            }
            return {};
        default:
            return {};
    }
}

void OpenClassLibrary(lua_State* L) {
    lua_newtable(L);
    lua_rawsetp(L, LUA_REGISTRYINDEX, &kSigMeta);
    for (const char* key : {&kClasses, &kNames}) {
        lua_createtable(L, 256, 0);
        lua_rawsetp(L, LUA_REGISTRYINDEX, key);
    }
    lua_createtable(L, 0, 256);
    lua_rawsetp(L, LUA_REGISTRYINDEX, &kTypes);
    lua_newtable(L);
    lua_rawsetp(L, LUA_REGISTRYINDEX, &kExtras);
    lua_createtable(L, 1024, 0);
    lua_rawsetp(L, LUA_REGISTRYINDEX, &kDeclLog);
    PushDeclaringMeta<Declare>(L, 3);
    PushConstructor(L);
    lua_setfield(L, -2, "__call");
    PushFunction<ClassToString>(L);
    lua_setfield(L, -2, "__tostring");
    lua_rawsetp(L, LUA_REGISTRYINDEX, &kRootMeta);
    PushDeclaringMeta<DeclareStatic>(L, 2);
    PushFunction<StaticIndex>(L);
    lua_setfield(L, -2, "__index");
    lua_rawsetp(L, LUA_REGISTRYINDEX, &kStaticMeta);
    PushFunction<Import>(L);
    lua_setglobal(L, "import");
    PushFunction<Class>(L);
    lua_setglobal(L, "class");
    lua_rawgetp(L, LUA_REGISTRYINDEX, &kSigMeta);
    PushClosure<Sig>(L, 1);
    lua_setglobal(L, "sig");
}

void BuildDeclarations(ScriptType& t) {
    if (!*t.life_) {
        throw lang::InvalidOperationError("Failed to read the declarations of '" + t.FullName() +
                                          "': its domain is gone.");
    }
    Domain& d = *t.DomainPtr();
    CallScope scope(d);
    if (t.built_.load(std::memory_order_relaxed) || t.building_) {
        return;  // built meanwhile, or asked again from inside the build (a finalizer): what exists serves
    }
    lua_State* L = StateOf(d).L;
    if (!L) {
        throw lang::InvalidOperationError("Failed to read the declarations of '" + t.FullName() +
                                          "': the domain is closed.");
    }
    StackGuard guard(L);
    t.building_ = true;
    try {
        Protected(L, [&](lua_State* S) { BuildBody(S, &t); });
    } catch (...) {
        t.building_ = false;
        t.methods_.clear();
        t.constructors_.clear();
        t.fields_.clear();
        throw;
    }
    t.building_ = false;
    t.built_.store(true, std::memory_order_release);
}

}  // namespace gh::vm::detail
