// Instances of script types: the instance tables (fields at their defaults, bases first, the class as
// metatable), construction by calling a class table, the adaptor's wrapper, the text conversion, and the
// script-object handles that stand for instance tables on the host side (one live handle per table, cached
// by table address).
#include <string>

#include "platform/vm/Domain.hpp"
#include "platform/vm/detail/Boundary.hpp"
#include "platform/vm/detail/ClassLibrary.hpp"
#include "platform/vm/detail/DomainState.hpp"
#include "platform/vm/detail/LoadedTypes.hpp"
#include "platform/vm/detail/Registry.hpp"

namespace gh::vm::detail {

using namespace registry;

namespace {

void PushInstance(lua_State* L, int classIdx) {
    classIdx = lua_absindex(L, classIdx);
    lua_newtable(L);
    int obj = lua_gettop(L);
    lua_pushvalue(L, classIdx);
    int levels = 0;
    while (lua_type(L, -1) == LUA_TTABLE) {  // collect the chain: class, base, ...
        ++levels;
        if (!lua_getmetatable(L, -1)) {
            break;
        }
        lua_getfield(L, -1, "__index");
        lua_remove(L, -2);
        if (lua_type(L, -1) != LUA_TTABLE || ClassIndexOf(L, lua_gettop(L)) == 0) {
            lua_pop(L, 1);
            break;
        }
    }
    for (; levels > 0; --levels) {        // top of stack is the root-most class
        lua_rawgetp(L, -1, &kFieldsKey);  // { name = { type, default } }
        if (lua_type(L, -1) == LUA_TTABLE) {
            lua_pushnil(L);
            while (lua_next(L, -2)) {
                if (lua_type(L, -2) == LUA_TSTRING && lua_type(L, -1) == LUA_TTABLE) {
                    lua_rawgeti(L, -1, 2);
                    lua_pushvalue(L, -3);
                    lua_insert(L, -2);
                    lua_rawset(L, obj);
                }
                lua_pop(L, 1);
            }
        }
        lua_pop(L, 2);
    }
    lua_pushvalue(L, classIdx);
    lua_setmetatable(L, obj);
}

// The function reference of the constructor with `count` parameters (own class first, then the script
// bases); LUA_NOREF for none when `count` is 0. Raises ArgumentError when none takes `count` > 0 arguments.
int ConstructorRef(ScriptType* type, int count) {
    for (ScriptType* t = type; t; t = ScriptBaseOf(*t)) {
        for (const Ref<Method>& c : t->Constructors()) {
            if (c->ParameterCount() == count) {
                return c->FunctionRef();
            }
        }
    }
    if (count == 0) {
        return LUA_NOREF;
    }
    throw lang::ArgumentError("Failed to instantiate '" + type->FullName() + "': no constructor takes " +
                              std::to_string(count) + " arguments.");
}

// [-1, +0, m] Gives the instance at 1 its adaptor's wrapper when a base or interface has an adaptor.
int AttachWrapper(lua_State* L) {
    Domain& d = DomainOf(L);
    Ref<ScriptObject> so = ObjectOfTable(L, 1);
    Ref<Adaptor> adaptor;
    for (Ref<DomainType> t = so->Type(); t && !adaptor; t = t->BaseType()) {
        if (t->IsHostType()) {
            adaptor = d.FindAdaptor(t->FullName());
        }
        for (const std::string& i : t->InterfaceNames()) {
            if (!adaptor) {
                adaptor = d.FindAdaptor(i);
            }
        }
    }
    if (adaptor) {
        so->SetHostObject(adaptor->CreateWrapper(d.Self(), so));
    }
    return 0;
}

// Class(...) from scripts and Domain::Instantiate: [-n, +1, e] with the class at 1 and the arguments above.
int Construct(lua_State* L) {
    int nargs = lua_gettop(L) - 1;
    ScriptType* type = ClassTableType(L, 1);
    int ctor = ConstructorRef(type, nargs);
    PushInstance(L, 1);
    lua_replace(L, 1);  // the instance takes the class's place: [obj, args...]
    if (ctor != LUA_NOREF) {
        lua_rawgeti(L, LUA_REGISTRYINDEX, ctor);
        lua_insert(L, 2);
        lua_pushvalue(L, 1);
        lua_insert(L, 3);  // [obj, ctor, obj, args...]
        lua_call(L, nargs + 1, 0);
    }
    lua_settop(L, 1);
    PushFunction<AttachWrapper>(L);
    lua_pushvalue(L, 1);
    lua_call(L, 1, 0);
    return 1;
}

}  // namespace

int InstanceToString(lua_State* L) {
    ScriptType* type = InstanceType(L, 1);
    if (!type) {
        return 0;
    }
    Ref<Method> m = type->GetMethod("ToString", 0);
    if (!m || m->IsHostMethod()) {
        lua_pushlstring(L, type->FullName().data(), type->FullName().size());
        return 1;
    }
    lua_rawgeti(L, LUA_REGISTRYINDEX, m->FunctionRef());
    lua_pushvalue(L, 1);
    lua_call(L, 1, 1);
    luaL_tolstring(L, -1, nullptr);
    return 1;
}

lua_Integer ClassIndexOf(lua_State* L, int idx) {
    if (lua_type(L, idx) != LUA_TTABLE) {
        return 0;
    }
    lua_rawgetp(L, idx, &kTypeKey);
    lua_Integer n = lua_tointeger(L, -1);
    lua_pop(L, 1);
    return n;
}

ScriptType* ClassTableType(lua_State* L, int idx) {
    lua_Integer n = ClassIndexOf(L, idx);
    return n > 0 ? &ScriptTypeAt(L, n) : nullptr;
}

ScriptType* InstanceType(lua_State* L, int idx) {
    if (lua_type(L, idx) != LUA_TTABLE || ClassIndexOf(L, idx) > 0 || !lua_getmetatable(L, idx)) {
        return nullptr;
    }
    ScriptType* t = ClassTableType(L, lua_gettop(L));
    lua_pop(L, 1);
    return t;
}

Ref<ScriptObject> ObjectOfTable(lua_State* L, int idx) {
    ScriptType* type = InstanceType(L, idx);
    if (!type) {
        return nullptr;
    }
    Domain& d = DomainOf(L);
    auto& objects = StateOf(d).objects;
    const void* key = lua_topointer(L, idx);
    auto it = objects.find(key);
    if (it != objects.end()) {
        if (Ref<ScriptObject> alive = it->second.lock()) {
            return alive;
        }
    }
    Ref<Domain> self = d.Self();
    auto typeRef = std::static_pointer_cast<ScriptType>(type->shared_from_this());
    lua_pushvalue(L, idx);
    int ref = luaL_ref(L, LUA_REGISTRYINDEX);
    Ref<ScriptObject> so;
    try {
        so.reset(new ScriptObject(std::move(self), std::move(typeRef), ref, key));
        objects[key] = so;
    } catch (...) {
        if (!so) {
            luaL_unref(L, LUA_REGISTRYINDEX, ref);
        }
        throw;
    }
    return so;
}

void PushClassTable(lua_State* L, lua_Integer n) {
    lua_rawgetp(L, LUA_REGISTRYINDEX, &kClasses);
    lua_rawgeti(L, -1, n);
    lua_remove(L, -2);
}

ScriptType* ScriptBaseOf(ScriptType& t) {
    Ref<DomainType> base = t.BaseType();
    return base && !base->IsHostType() ? static_cast<ScriptType*>(base.get()) : nullptr;
}

void PushConstructor(lua_State* L) {
    PushFunction<Construct>(L);
}

void PushNewInstance(lua_State* L, int classIdx) {
    PushInstance(L, classIdx);
}

}  // namespace gh::vm::detail
