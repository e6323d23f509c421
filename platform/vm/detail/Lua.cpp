// The C++/Lua boundary and the Lua-facing side of a domain: carried errors, the message handler, value
// conversion, host objects and host type proxies, byte arrays, and the class library (class, sig, import).
//
// Registry layout (light-userdata keys, so scripts cannot reach them): the error metatable, the weak-valued
// host object cache (object address -> userdata, so one host object has one userdata), the byte-array and
// type-proxy metatables, the per-class host metatables, the host type proxies, the sig metatable, and the
// class library's records: the class tables and their full names (arrays by declaration index), the types
// by full name (class tables, and for the host types made so far whether they are adapted bases), the
// bases and interfaces as declared (by index, for the types that name any), the root class metatable, the
// `static` tables' metatable, and the declaration log. Class tables carry their declaration index under
// kTypeKey and their field declarations ({ name = { type, default } }) under kFieldsKey.
//
// Declaring is kept cheap (assemblies declare thousands of types at load): `class` and a declaration are
// one C call each that makes no C++ object. A type is recorded in Lua (the ScriptType is made when the
// host first asks for it: ScriptTypeAt); a method declaration appends its key and value to the log and its
// link to the domain's link list, where each type chains its own entries (DomainState::declHeads). The C++
// handles (methods, constructors, fields) are built from those records when the type is first asked for
// them (BuildBody); later declarations are built at once.
//
// Hazard: an allocation failure inside the Lua allocator raises a Lua error wherever it happens; a body
// caught by it leaks the C++ objects of its frame. Script-triggered errors (error(), metamethods, luaL_check)
// happen only where no C++ object with a destructor is live.
#include "platform/vm/detail/State.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

#include "platform/lang/InlineVector.hpp"
#include "platform/vm/Errors.hpp"

namespace gh::vm::detail {

namespace {

char kErrorMeta, kObjectCache, kBytesMeta, kProxyMeta, kProxies, kHostMetas, kSigMeta;
char kTypeKey, kFieldsKey, kClassKey, kDeclLog;
char kClasses, kNames, kTypes, kExtras, kRootMeta, kStaticMeta;

struct HostBox {
    lang::ObjectRef obj;
    const HostClass* cls;
};
struct BytesBox {
    lang::Bytes bytes;
};
struct ProxyBox {
    HostType* type;
};

std::string ToStdString(lua_State* L, int idx) {
    std::size_t n = 0;
    const char* s = lua_tolstring(L, idx, &n);
    return s ? std::string(s, n) : std::string();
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

template <class Box>
Box* TestBox(lua_State* L, int idx, const void* key) {
    return lua_type(L, idx) == LUA_TUSERDATA && HasMeta(L, idx, key)
               ? static_cast<Box*>(lua_touserdata(L, idx))
               : nullptr;
}

HostBox* TestHost(lua_State* L, int idx) {
    if (lua_type(L, idx) != LUA_TUSERDATA || !lua_getmetatable(L, idx)) {
        return nullptr;
    }
    lua_rawgetp(L, -1, &kHostMetas);  // host metatables carry themselves under kHostMetas
    bool isHost = lua_rawequal(L, -1, -2);
    lua_pop(L, 2);
    return isHost ? static_cast<HostBox*>(lua_touserdata(L, idx)) : nullptr;
}

// The declaration index of a class table (raw kTypeKey); 0 for any other table.
lua_Integer ClassIndexOf(lua_State* L, int idx) {
    lua_rawgetp(L, idx, &kTypeKey);
    lua_Integer n = lua_tointeger(L, -1);
    lua_pop(L, 1);
    return n;
}

// The script type of a class table, made on first request; null for any other table.
ScriptType* ClassTableType(lua_State* L, int idx) {
    lua_Integer n = ClassIndexOf(L, idx);
    return n > 0 ? &ScriptTypeAt(L, n) : nullptr;
}

// The script type of an instance (its metatable's); null for anything else.
ScriptType* InstanceType(lua_State* L, int idx) {
    if (lua_type(L, idx) != LUA_TTABLE || ClassIndexOf(L, idx) > 0 || !lua_getmetatable(L, idx)) {
        return nullptr;
    }
    ScriptType* t = lua_type(L, -1) == LUA_TTABLE ? ClassTableType(L, lua_gettop(L)) : nullptr;
    lua_pop(L, 1);
    return t;
}

Ref<ScriptType> RefOf(ScriptType* t) {
    return std::static_pointer_cast<ScriptType>(t->shared_from_this());
}

// ---------------------------------------------------------------------------------------------------------
// Carried errors

std::string KindOf(const std::exception_ptr& e) {
    try {
        std::rethrow_exception(e);
    } catch (const lang::Error& err) {
        return err.KindName();
    } catch (...) {
        return "Exception";
    }
}

std::string MessageOf(const std::exception_ptr& e) {
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& err) {
        return err.what();
    } catch (...) {
        return "unknown exception";
    }
}

int ErrorGc(lua_State* L) {
    static_cast<std::exception_ptr*>(lua_touserdata(L, 1))->~exception_ptr();
    return 0;
}

int ErrorIndexBody(lua_State* L) {
    auto* e = static_cast<std::exception_ptr*>(lua_touserdata(L, 1));
    std::string key = ToStdString(L, 2);
    std::string value = key == "kind" ? KindOf(*e) : key == "message" ? MessageOf(*e) : std::string();
    if (key != "kind" && key != "message") {
        return 0;
    }
    lua_pushlstring(L, value.data(), value.size());
    return 1;
}

int ErrorToStringBody(lua_State* L) {
    auto* e = static_cast<std::exception_ptr*>(lua_touserdata(L, 1));
    std::string text = KindOf(*e) + ": " + MessageOf(*e);
    lua_pushlstring(L, text.data(), text.size());
    return 1;
}

}  // namespace

void RaiseCarried(lua_State* L, std::exception_ptr* pending) {
    void* ud = lua_newuserdatauv(L, sizeof(std::exception_ptr), 0);
    new (ud) std::exception_ptr(std::move(*pending));
    delete pending;
    lua_rawgetp(L, LUA_REGISTRYINDEX, &kErrorMeta);
    lua_setmetatable(L, -2);
    lua_error(L);
    std::abort();  // lua_error does not return
}

int MessageHandler(lua_State* L) {
    if (lua_type(L, 1) == LUA_TUSERDATA && HasMeta(L, 1, &kErrorMeta)) {
        return 1;
    }
    lua_settop(L, 1);
    if (!lua_isstring(L, 1)) {
        luaL_tolstring(L, 1, nullptr);
        lua_replace(L, 1);
    }
    lua_createtable(L, 0, 3);
    lua_pushvalue(L, 1);
    lua_setfield(L, -2, "message");
    luaL_traceback(L, L, nullptr, 1);
    lua_setfield(L, -2, "traceback");
    lua_Debug ar;
    for (int level = 0; lua_getstack(L, level, &ar); ++level) {
        lua_getinfo(L, "S", &ar);
        if (ar.what[0] != 'C') {
            const char* src = ar.source;
            lua_pushstring(L, src[0] == '=' || src[0] == '@' ? src + 1 : ar.short_src);
            lua_setfield(L, -2, "chunk");
            break;
        }
    }
    return 1;
}

void ThrowFromLua(lua_State* L, int status) {
    if (lua_type(L, -1) == LUA_TUSERDATA && HasMeta(L, -1, &kErrorMeta)) {
        auto* slot = static_cast<std::exception_ptr*>(lua_touserdata(L, -1));
        std::exception_ptr e = *slot;
        lua_pop(L, 1);
        std::rethrow_exception(e);
    }
    std::string message, traceback, chunk;
    if (lua_type(L, -1) == LUA_TTABLE) {
        lua_getfield(L, -1, "message");
        message = ToStdString(L, -1);
        lua_getfield(L, -2, "traceback");
        traceback = ToStdString(L, -1);
        lua_getfield(L, -3, "chunk");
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

#if !defined(NDEBUG) || defined(GH_VM_STACK_CHECKS)
void StackGuard::Fail(int got, int expected) {
    std::fprintf(stderr, "Lua stack imbalance: top %d, expected %d\n", got, expected);
    std::abort();
}
#endif

// -------------------------------------------------------------------------------------------------------------
// Values

namespace {

enum class Word { Object, Bool, Int, UInt, Long, ULong, Float, Double, Char, String, Bytes, Void, Named };

// The word a declared type names; Named for a full name. Decided by length first: it runs per converted
// value.
Word ParseWord(std::string_view t) {
    switch (t.size()) {
        case 0:
            return Word::Object;
        case 3:
            return t == "int" ? Word::Int : Word::Named;
        case 4:
            return t == "bool"   ? Word::Bool
                   : t == "long" ? Word::Long
                   : t == "uint" ? Word::UInt
                   : t == "char" ? Word::Char
                   : t == "void" ? Word::Void
                                 : Word::Named;
        case 5:
            return t == "float" ? Word::Float : t == "ulong" ? Word::ULong : Word::Named;
        case 6:
            return t == "object"   ? Word::Object
                   : t == "string" ? Word::String
                   : t == "double" ? Word::Double
                   : t == "byte[]" ? Word::Bytes
                                   : Word::Named;
        default:
            return Word::Named;
    }
}

bool IntegerAt(lua_State* L, int idx, lua_Integer& out) {
    int isInt = 0;
    out = lua_tointegerx(L, idx, &isInt);
    return lua_type(L, idx) == LUA_TNUMBER && isInt;
}

struct Range {
    lua_Integer lo, hi;
};

bool Convert(lua_State* L, int idx, std::string_view type, lang::Value* out, std::string* why) {
    int lt = lua_type(L, idx);
    Word w = ParseWord(type);
    if (lt == LUA_TNIL || lt == LUA_TNONE) {
        if (out) {
            *out = lang::Value();
        }
        return true;
    }
    auto fail = [&](const std::string& reason) {
        if (why) {
            *why = reason;
        }
        return false;
    };
    auto integer = [&](Range r, auto make) {
        lua_Integer i = 0;
        if (!IntegerAt(L, idx, i)) {
            return fail(std::string("expected an integer, got ") + luaL_typename(L, idx));
        }
        if (i < r.lo || i > r.hi) {
            return fail(std::to_string(i) + " is outside the range of " + std::string(type));
        }
        if (out) {
            *out = make(i);
        }
        return true;
    };
    switch (w) {
        case Word::Bool:
            if (lt != LUA_TBOOLEAN) {
                return fail(std::string("expected bool, got ") + luaL_typename(L, idx));
            }
            if (out) {
                *out = lang::Value(lua_toboolean(L, idx) != 0);
            }
            return true;
        case Word::Int:
            return integer({INT32_MIN, INT32_MAX},
                           [](lua_Integer i) { return lang::Value(std::int32_t(i)); });
        case Word::UInt:
            return integer({0, UINT32_MAX}, [](lua_Integer i) { return lang::Value(std::uint32_t(i)); });
        case Word::Long:
            return integer({INT64_MIN, INT64_MAX},
                           [](lua_Integer i) { return lang::Value(std::int64_t(i)); });
        case Word::ULong:
            return integer({0, INT64_MAX}, [](lua_Integer i) { return lang::Value(std::uint64_t(i)); });
        case Word::Char:
            return integer({0, 0xFFFF}, [](lua_Integer i) { return lang::Value(char16_t(i)); });
        case Word::Float:
        case Word::Double:
            if (lt != LUA_TNUMBER) {
                return fail(std::string("expected a number, got ") + luaL_typename(L, idx));
            }
            if (out) {
                double d = lua_tonumber(L, idx);
                *out = w == Word::Float ? lang::Value(static_cast<float>(d)) : lang::Value(d);
            }
            return true;
        case Word::String:
            if (lt != LUA_TSTRING) {
                return fail(std::string("expected string, got ") + luaL_typename(L, idx));
            }
            if (out) {
                std::size_t n = 0;
                const char* s = lua_tolstring(L, idx, &n);
                *out = lang::Value(lang::Text(std::string_view(s, n)));
            }
            return true;
        case Word::Bytes: {
            auto* b = TestBox<BytesBox>(L, idx, &kBytesMeta);
            if (!b) {
                return fail(std::string("expected byte[], got ") + luaL_typename(L, idx));
            }
            if (out) {
                *out = lang::Value(b->bytes);
            }
            return true;
        }
        case Word::Void:
            return fail("void takes no value");
        case Word::Object:
            switch (lt) {
                case LUA_TBOOLEAN:
                    if (out) {
                        *out = lang::Value(lua_toboolean(L, idx) != 0);
                    }
                    return true;
                case LUA_TNUMBER:
                    if (out) {
                        lua_Integer i = 0;
                        if (IntegerAt(L, idx, i)) {
                            *out = i >= INT32_MIN && i <= INT32_MAX ? lang::Value(std::int32_t(i))
                                                                    : lang::Value(std::int64_t(i));
                        } else {
                            *out = lang::Value(lua_tonumber(L, idx));
                        }
                    }
                    return true;
                case LUA_TSTRING:
                    return Convert(L, idx, "string", out, why);
                case LUA_TUSERDATA:
                    if (TestBox<BytesBox>(L, idx, &kBytesMeta)) {
                        return Convert(L, idx, "byte[]", out, why);
                    }
                    if (HostBox* h = TestHost(L, idx)) {
                        if (out) {
                            *out = lang::Value(h->obj);
                        }
                        return true;
                    }
                    if (auto* p = TestBox<ProxyBox>(L, idx, &kProxyMeta)) {
                        if (out) {
                            *out = lang::Value(p->type->NativeView());
                        }
                        return true;
                    }
                    break;
                case LUA_TTABLE:
                    if (ScriptType* t = ClassTableType(L, idx)) {
                        if (out) {
                            *out = lang::Value(t->NativeView());
                        }
                        return true;
                    }
                    if (InstanceType(L, idx)) {
                        if (out) {
                            *out = lang::Value(ObjectOfTable(L, idx));
                        }
                        return true;
                    }
                    break;
                default:
                    break;
            }
            return fail(std::string("a Lua ") + luaL_typename(L, idx) + " has no host value");
        case Word::Named: {
            Domain& d = DomainOf(L);
            if (IsDelegateType(d, type)) {
                if (lt == LUA_TFUNCTION) {
                    if (out) {
                        *out = lang::Value(FunctionToDelegate(L, idx, type).ToObject());
                    }
                    return true;
                }
                HostBox* h = TestHost(L, idx);
                if (h && dynamic_cast<lang::detail::DelegateList*>(h->obj.get())) {
                    if (out) {
                        *out = lang::Value(h->obj);
                    }
                    return true;
                }
                return fail(std::string("expected a function for '") + std::string(type) + "', got " +
                            luaL_typename(L, idx));
            }
            Ref<DomainType> target = d.FindType(type);
            if (!target) {
                throw TypeLoadError("Failed to resolve type '" + std::string(type) +
                                    "': the domain has no such type.");
            }
            if (HostBox* h = TestHost(L, idx)) {
                auto* ht = dynamic_cast<HostType*>(target.get());
                if (ht && h->obj && ht->Class().IsInstance(*h->obj)) {
                    if (out) {
                        *out = lang::Value(h->obj);
                    }
                    return true;
                }
                return fail("the host object is not a '" + std::string(type) + "'");
            }
            if (ScriptType* st = InstanceType(L, idx)) {
                if (st->IsAssignableTo(*target)) {
                    Ref<ScriptObject> so = ObjectOfTable(L, idx);
                    // Where a host type is expected, an adapted object passes as its wrapper.
                    auto* ht = dynamic_cast<HostType*>(target.get());
                    bool wrapped = ht && so->HostObject() && ht->Class().IsInstance(*so->HostObject());
                    if (out) {
                        *out = wrapped ? lang::Value(so->HostObject()) : lang::Value(so);
                    }
                    return true;
                }
                return fail("a '" + st->FullName() + "' is not a '" + std::string(type) + "'");
            }
            return fail(std::string("expected '") + std::string(type) + "', got " + luaL_typename(L, idx));
        }
    }
    return false;
}

int PushHostMeta(lua_State* L, const HostClass* cls);

}  // namespace

lang::Value ToValue(lua_State* L, int idx, std::string_view type, const char* what, std::string_view name) {
    lang::Value v;
    std::string why;
    if (!Convert(L, idx, type, &v, &why)) {
        throw lang::ArgumentError(std::string("Failed to convert ") + what +
                                  (name.empty() ? std::string() : " '" + std::string(name) + "'") + ": " +
                                  why + ".");
    }
    return v;
}

bool Accepts(lua_State* L, int idx, std::string_view type) {
    return Convert(L, idx, type, nullptr, nullptr);
}

bool ValueAccepts(Domain& d, const lang::Value& v, std::string_view type) {
    using K = lang::Value::Kind;
    if (v.IsNull()) {
        return true;
    }
    K k = v.GetKind();
    bool integral = k == K::Int32 || k == K::UInt32 || k == K::Int64 || k == K::UInt64 || k == K::Char;
    auto inRange = [&](std::int64_t lo, std::uint64_t hi) {
        if (!integral) {
            return false;
        }
        if (k == K::UInt64) {
            return v.Get<std::uint64_t>() <= hi;
        }
        std::int64_t i = ToInt64(v);
        return i >= lo && (i < 0 || static_cast<std::uint64_t>(i) <= hi);
    };
    switch (ParseWord(type)) {
        case Word::Object:
            return true;
        case Word::Bool:
            return k == K::Bool;
        case Word::Int:
            return inRange(INT32_MIN, INT32_MAX);
        case Word::UInt:
            return inRange(0, UINT32_MAX);
        case Word::Long:
            return inRange(INT64_MIN, INT64_MAX);
        case Word::ULong:
            return inRange(0, UINT64_MAX);
        case Word::Char:
            return inRange(0, 0xFFFF);
        case Word::Float:
        case Word::Double:
            return integral || k == K::Float || k == K::Double;
        case Word::String:
            return k == K::Text;
        case Word::Bytes:
            return k == K::Bytes;
        case Word::Void:
            return false;
        case Word::Named:
            break;
    }
    if (k != K::Object) {
        return false;
    }
    Ref<DomainType> target = d.FindType(type);
    if (!target) {
        throw TypeLoadError("Failed to resolve type '" + std::string(type) +
                            "': the domain has no such type.");
    }
    lang::ObjectRef o = v.Get<lang::ObjectRef>();
    if (auto* w = dynamic_cast<IWrapper*>(o.get()); w && !target->IsHostType()) {
        o = w->ILInstance();
    }
    if (auto* so = dynamic_cast<ScriptObject*>(o.get())) {
        return so->Type()->IsAssignableTo(*target) ||
               (so->HostObject() && target->IsHostType() &&
                static_cast<HostType&>(*target).Class().IsInstance(*so->HostObject()));
    }
    auto* ht = dynamic_cast<HostType*>(target.get());
    return o && ht && ht->Class().IsInstance(*o);
}

bool PushValueRaw(lua_State* L, const lang::Value& v) {
    using K = lang::Value::Kind;
    switch (v.GetKind()) {
        case K::Null:
            lua_pushnil(L);
            return true;
        case K::Bool:
            lua_pushboolean(L, v.Get<bool>());
            return true;
        case K::Int32:
            lua_pushinteger(L, v.Get<std::int32_t>());
            return true;
        case K::UInt32:
            lua_pushinteger(L, v.Get<std::uint32_t>());
            return true;
        case K::Int64:
            lua_pushinteger(L, v.Get<std::int64_t>());
            return true;
        case K::UInt64: {
            // Above the Lua integer range: pushed as the nearest float.
            std::uint64_t u = v.Get<std::uint64_t>();
            if (u > static_cast<std::uint64_t>(INT64_MAX)) {
                lua_pushnumber(L, static_cast<lua_Number>(u));
            } else {
                lua_pushinteger(L, static_cast<lua_Integer>(u));
            }
            return true;
        }
        case K::Float:
            lua_pushnumber(L, v.Get<float>());
            return true;
        case K::Double:
            lua_pushnumber(L, v.Get<double>());
            return true;
        case K::Char:
            lua_pushinteger(L, v.Get<char16_t>());
            return true;
        case K::Object: {
            auto* so = dynamic_cast<ScriptObject*>(v.Get<lang::ObjectRef>().get());
            if (so && so->GetDomain().get() == &DomainOf(L)) {
                lua_rawgeti(L, LUA_REGISTRYINDEX, so->TableRef());
                return true;
            }
            return false;
        }
        default:
            return false;
    }
}

void PushValue(lua_State* L, const lang::Value& v) {
    if (PushValueRaw(L, v)) {
        return;
    }
    using K = lang::Value::Kind;
    if (v.GetKind() == K::Text) {
        std::string_view s = v.Get<lang::Text>().View();  // the Text lives in `v`
        lua_pushlstring(L, s.data(), s.size());
        return;
    }
    if (v.GetKind() == K::Bytes) {
        void* ud = lua_newuserdatauv(L, sizeof(BytesBox), 0);
        new (ud) BytesBox{v.Get<lang::Bytes>()};
        lua_rawgetp(L, LUA_REGISTRYINDEX, &kBytesMeta);
        lua_setmetatable(L, -2);
        return;
    }
    lang::ObjectRef o = v.Get<lang::ObjectRef>();
    if (auto* view = dynamic_cast<NativeType*>(o.get())) {
        Ref<DomainType> t = view->GetDomainType();
        if (t && t->BelongsTo(DomainOf(L))) {
            PushType(L, *t);
            return;
        }
    }
    lua_rawgetp(L, LUA_REGISTRYINDEX, &kObjectCache);
    if (lua_rawgetp(L, -1, o.get()) == LUA_TUSERDATA) {
        lua_remove(L, -2);
        return;
    }
    lua_pop(L, 1);
    const HostClass* cls = HostReflection::Global().ClassOf(*o);
    void* ud = lua_newuserdatauv(L, sizeof(HostBox), 0);
    new (ud) HostBox{o, cls};
    PushHostMeta(L, cls);
    lua_setmetatable(L, -2);
    lua_pushvalue(L, -1);
    lua_rawsetp(L, -3, o.get());
    lua_remove(L, -2);
}

Ref<ScriptObject> ObjectOfTable(lua_State* L, int idx) {
    ScriptType* type = InstanceType(L, idx);
    if (!type) {
        return nullptr;
    }
    Domain& d = DomainOf(L);
    auto& objects = d.State().objects;
    const void* key = lua_topointer(L, idx);
    auto it = objects.find(key);
    if (it != objects.end()) {
        if (Ref<ScriptObject> alive = it->second.lock()) {
            return alive;
        }
    }
    lua_pushvalue(L, idx);
    int ref = luaL_ref(L, LUA_REGISTRYINDEX);
    Ref<ScriptObject> so(new ScriptObject(d.Self(), RefOf(type), ref, key));
    objects[key] = so;
    return so;
}

Ref<DomainType> TypeOfValue(lua_State* L, int idx) {
    if (lua_type(L, idx) == LUA_TTABLE) {
        if (ScriptType* t = ClassTableType(L, idx)) {
            return RefOf(t);
        }
    }
    if (auto* p = TestBox<ProxyBox>(L, idx, &kProxyMeta)) {
        return std::static_pointer_cast<DomainType>(p->type->shared_from_this());
    }
    return nullptr;
}

void PushType(lua_State* L, DomainType& t) {
    if (!t.IsHostType()) {
        lua_rawgetp(L, LUA_REGISTRYINDEX, &kClasses);
        lua_rawgeti(L, -1, static_cast<ScriptType&>(t).ClassIndex());
        lua_remove(L, -2);
        return;
    }
    lua_rawgetp(L, LUA_REGISTRYINDEX, &kProxies);
    if (lua_rawgetp(L, -1, &t) != LUA_TUSERDATA) {
        lua_pop(L, 1);
        void* ud = lua_newuserdatauv(L, sizeof(ProxyBox), 1);
        new (ud) ProxyBox{static_cast<HostType*>(&t)};
        lua_newtable(L);  // cache of static method closures
        lua_setiuservalue(L, -2, 1);
        lua_rawgetp(L, LUA_REGISTRYINDEX, &kProxyMeta);
        lua_setmetatable(L, -2);
        lua_pushvalue(L, -1);
        lua_rawsetp(L, -3, &t);
    }
    lua_remove(L, -2);
}

// -------------------------------------------------------------------------------------------------------------
// Host members

namespace {

const HostClass* BaseOf(const HostClass* c) {
    return c->BaseName().empty() ? nullptr : HostReflection::Global().Find(c->BaseName());
}

const HostMemberInfo* FindMember(const HostClass* cls, std::string_view name, bool isStatic) {
    for (const HostClass* c = cls; c; c = BaseOf(c)) {
        if (const HostMemberInfo* m = c->FindMember(name); m && m->isStatic == isStatic) {
            return m;
        }
    }
    return nullptr;
}

const FieldBinding* FindBound(Domain& d, const HostClass* cls, std::string_view name) {
    auto& bound = d.State().boundFields;
    for (const HostClass* c = cls; c; c = BaseOf(c)) {
        auto it = bound.find(std::pair<const HostClass*, std::string>(c, std::string(name)));
        if (it != bound.end()) {
            return &it->second;
        }
    }
    return nullptr;
}

bool HasMethods(const HostClass* cls, std::string_view name, bool isStatic) {
    for (const HostClass* c = cls; c; c = BaseOf(c)) {
        for (const HostMethodInfo& m : c->Methods()) {
            if (m.name == name && m.isStatic == isStatic) {
                return true;
            }
        }
    }
    return false;
}

// The overload rule: the first registered overload (own class first, then bases) with the call's argument
// count whose every parameter accepts its argument.
const HostMethodInfo* Resolve(lua_State* L, const HostClass* cls, std::string_view name, bool isStatic,
                              int first, int last) {
    int given = last - first + 1;
    auto applicable = [&](const HostMethodInfo& m) {
        int g = m.genericParameterCount;
        if (static_cast<int>(m.parameters.size()) + g != given) {
            return false;
        }
        for (int i = 0; i < g; ++i) {
            if (!TypeOfValue(L, first + i)) {
                return false;
            }
        }
        for (std::size_t i = 0; i < m.parameters.size(); ++i) {
            if (!Accepts(L, first + g + static_cast<int>(i),
                         HostReflection::Global().NameOf(m.parameters[i]))) {
                return false;
            }
        }
        return true;
    };
    if (name == ".ctor") {
        for (const HostMethodInfo& m : cls->Constructors()) {
            if (applicable(m)) {
                return &m;
            }
        }
        return nullptr;
    }
    for (const HostClass* c = cls; c; c = BaseOf(c)) {
        for (const HostMethodInfo& m : c->Methods()) {
            if (m.name == name && m.isStatic == isStatic && applicable(m)) {
                return &m;
            }
        }
    }
    return nullptr;
}

// The handle of a redirected host method, made once per domain.
const Ref<Method>& HandleFor(Domain& d, const HostClass* cls, const HostMethodInfo* m) {
    auto& handles = d.State().redirectHandles;
    auto it = handles.find(m);
    if (it == handles.end()) {
        auto ht = std::static_pointer_cast<HostType>(d.FindType(cls->FullName()));
        it = handles.emplace(m, ht->MethodFor(*m)).first;
    }
    return it->second;
}

// The host-side object of the script instance at `idx` (its adaptor's wrapper); null when it has none.
// Looks in the handle cache only: an object with a host-side object has a live handle.
lang::ObjectRef HostSideOf(lua_State* L, int idx) {
    if (lua_type(L, idx) != LUA_TTABLE) {
        return nullptr;
    }
    auto& objects = DomainOf(L).State().objects;
    auto it = objects.find(lua_topointer(L, idx));
    Ref<ScriptObject> so = it == objects.end() ? nullptr : it->second.lock();
    return so ? so->HostObject() : nullptr;
}

// Runs the host call and leaves its result in the domain's scratch slot; returns whether there is one.
bool CallHostWork(lua_State* L) {
    auto* cls = static_cast<const HostClass*>(lua_touserdata(L, lua_upvalueindex(1)));
    std::size_t nameLength = 0;
    const char* namePtr = lua_tolstring(L, lua_upvalueindex(2), &nameLength);
    std::string_view name(namePtr, nameLength);  // the upvalue keeps the string alive
    bool isStatic = lua_toboolean(L, lua_upvalueindex(3)) != 0;
    Domain& d = DomainOf(L);
    int last = lua_gettop(L);
    int first = isStatic ? 1 : 2;
    lang::ObjectRef self;
    if (!isStatic) {
        // A script object below a host base calls its wrapper's members with itself as `self`.
        HostBox* box = TestHost(L, 1);
        self = box ? box->obj : HostSideOf(L, 1);
        if (!self || (!box && !cls->IsInstance(*self))) {
            throw lang::NullReferenceError("Failed to call '" + cls->FullName() + "." + std::string(name) +
                                           "': the instance is missing (call it with ':').");
        }
    }
    // A closure bound to its only overload skips resolution when the argument count fits.
    auto* bound = static_cast<const HostMethodInfo*>(lua_touserdata(L, lua_upvalueindex(4)));
    const HostMethodInfo* m =
        bound && static_cast<int>(bound->parameters.size()) + bound->genericParameterCount == last - first + 1
            ? bound
            : Resolve(L, cls, name, isStatic, first, last);
    if (!m) {
        throw lang::ArgumentError("Failed to call '" + cls->FullName() + "." + std::string(name) +
                                  "': no overload takes these " + std::to_string(last - first + 1) +
                                  " arguments.");
    }
    // Small calls use inline storage: no allocation per call.
    lang::InlineVector<lang::Value, 6> values;
    std::size_t count = m->parameters.size();
    std::vector<Ref<DomainType>> generics;
    for (int i = 0; i < m->genericParameterCount; ++i) {
        generics.push_back(TypeOfValue(L, first + i));
    }
    for (std::size_t i = 0; i < count; ++i) {
        int idx = first + m->genericParameterCount + static_cast<int>(i);
        values.emplace_back(
            ToValue(L, idx, HostReflection::Global().NameOf(m->parameters[i]), "an argument of", name));
    }
    std::span<lang::Value> args = values.Span();
    auto& redirections = d.State().redirections;
    if (auto it = redirections.find(m); it != redirections.end()) {
        Ref<Method> instantiated = generics.empty() ? nullptr : HandleFor(d, cls, m)->MakeGeneric(generics);
        const Method& handle = instantiated ? *instantiated : *HandleFor(d, cls, m);
        Interpreter in(d);
        int slot = 0;
        if (!isStatic) {
            in.Write(slot++, lang::Value(self));
        }
        for (const lang::Value& a : args) {
            in.Write(slot++, a);
        }
        const Redirection& handler = it->second;  // map nodes stay put while the registry grows
        int top = handler(in, in.Top(), in.Managed(), handle, name == ".ctor");
        d.State().scratch = top > 0 ? in.Read(0) : lang::Value();
        return top > 0;
    }
    d.State().scratch = m->invoke(self, args, generics);
    return m->result.word != "void";
}

int PushScratch(lua_State* L) {
    lang::Value& scratch = DomainOf(L).State().scratch;
    PushValue(L, scratch);
    scratch = lang::Value();
    return 1;
}

int CallHostBody(lua_State* L) {
    if (!CallHostWork(L)) {
        return 0;
    }
    return PushScratch(L);
}

// The only overload of `name` (a redirected one, whose handler does its own argument work); null when
// there are several or it has no redirection.
const HostMethodInfo* BoundOverload(Domain& d, const HostClass* cls, std::string_view name, bool isStatic) {
    const HostMethodInfo* only = nullptr;
    auto consider = [&](const HostMethodInfo& m) {
        if (m.name == name && m.isStatic == isStatic) {
            if (only) {
                return false;
            }
            only = &m;
        }
        return true;
    };
    if (name == ".ctor") {
        for (const HostMethodInfo& m : cls->Constructors()) {
            if (!consider(m)) {
                return nullptr;
            }
        }
    } else {
        for (const HostClass* c = cls; c; c = BaseOf(c)) {
            for (const HostMethodInfo& m : c->Methods()) {
                if (!consider(m)) {
                    return nullptr;
                }
            }
        }
    }
    return only && d.State().redirections.count(only) ? only : nullptr;
}

void PushMethodClosure(lua_State* L, const HostClass* cls, std::string_view name, bool isStatic) {
    lua_pushlightuserdata(L, const_cast<HostClass*>(cls));
    lua_pushlstring(L, name.data(), name.size());
    lua_pushboolean(L, isStatic);
    lua_pushlightuserdata(L, const_cast<HostMethodInfo*>(BoundOverload(DomainOf(L), cls, name, isStatic)));
    lua_pushcclosure(L, &Lua<CallHostBody>, 4);
}

// Reads a field or property into scratch; 0 when `name` is none, 1 when read, -1 for a method.
int ReadMemberWork(lua_State* L, const HostClass* cls, const lang::ObjectRef& self, bool isStatic) {
    std::string name = ToStdString(L, 2);
    Domain& d = DomainOf(L);
    if (!isStatic) {
        if (const FieldBinding* b = FindBound(d, cls, name); b && b->read) {
            d.State().scratch = b->read(self);
            return 1;
        }
    }
    if (const HostMemberInfo* m = FindMember(cls, name, isStatic)) {
        if (!m->get) {
            throw lang::InvalidOperationError("Failed to read '" + cls->FullName() + "." + name +
                                              "': it is write-only.");
        }
        d.State().scratch = m->get(self);
        return 1;
    }
    return HasMethods(cls, name, isStatic) ? -1 : 0;
}

void WriteMemberWork(lua_State* L, const HostClass* cls, const lang::ObjectRef& self, bool isStatic) {
    std::string name = ToStdString(L, 2);
    Domain& d = DomainOf(L);
    if (!isStatic) {
        if (const FieldBinding* b = FindBound(d, cls, name); b && b->write) {
            b->write(self, ToValue(L, 3, "object", "field", name));
            return;
        }
    }
    const HostMemberInfo* m = FindMember(cls, name, isStatic);
    if (!m || !m->set) {
        throw lang::InvalidOperationError("Failed to write '" + cls->FullName() + "." + name + "': " +
                                          (m ? "it is read-only." : "there is no such field or property."));
    }
    m->set(self, ToValue(L, 3, HostReflection::Global().NameOf(m->type), "member", name));
}

// __index of host objects: [-0, +1]. upvalue 1: class, upvalue 2: method closure cache.
int HostIndexBody(lua_State* L) {
    lua_pushvalue(L, 2);
    if (lua_rawget(L, lua_upvalueindex(2)) != LUA_TNIL) {
        return 1;
    }
    lua_pop(L, 1);
    if (lua_type(L, 2) != LUA_TSTRING) {
        return 0;
    }
    auto* cls = static_cast<const HostClass*>(lua_touserdata(L, lua_upvalueindex(1)));
    int found = 0;
    {
        HostBox* box = static_cast<HostBox*>(lua_touserdata(L, 1));
        found = ReadMemberWork(L, cls, box->obj, false);
    }
    if (found == 1) {
        return PushScratch(L);
    }
    if (found == 0) {
        return 0;
    }
    std::size_t n = 0;
    const char* key = lua_tolstring(L, 2, &n);
    PushMethodClosure(L, cls, std::string_view(key, n), false);
    lua_pushvalue(L, 2);
    lua_pushvalue(L, -2);
    lua_rawset(L, lua_upvalueindex(2));
    return 1;
}

// __index of instances whose class derives from a host type: [-0, +1]. upvalue 1: the class. The
// script's own members (the class chain) win; then the wrapper's registered host members.
int AdaptedIndexBody(lua_State* L) {
    lua_settop(L, 2);
    lua_pushvalue(L, 2);
    if (lua_gettable(L, lua_upvalueindex(1)) != LUA_TNIL || lua_type(L, 2) != LUA_TSTRING) {
        return 1;
    }
    lua_pop(L, 1);
    {
        lang::Value host(HostSideOf(L, 1));
        if (host.IsNull()) {
            return 0;
        }
        PushValue(L, host);
    }
    lua_pushvalue(L, 2);
    lua_gettable(L, -2);  // the host object's __index: its field, property or method
    return 1;
}

// __newindex of those instances: a writable host member of the wrapper that the script chain declares
// no field for is written on the wrapper; anything else is stored in the instance.
int AdaptedNewIndexBody(lua_State* L) {
    lua_settop(L, 3);
    bool toHost = false;
    if (lua_type(L, 2) == LUA_TSTRING) {
        lang::Value host(HostSideOf(L, 1));
        if (!host.IsNull()) {
            std::string name = ToStdString(L, 2);
            bool declared = false;
            for (ScriptType* t = InstanceType(L, 1); t && !declared;) {
                for (const ScriptField& f : t->Fields()) {
                    declared = declared || f.name == name;
                }
                Ref<DomainType> base = t->BaseType();
                t = base && !base->IsHostType() ? static_cast<ScriptType*>(base.get()) : nullptr;
            }
            const HostClass* cls = HostReflection::Global().ClassOf(*host.Get<lang::ObjectRef>());
            const HostMemberInfo* m = FindMember(cls, name, false);
            const FieldBinding* b = FindBound(DomainOf(L), cls, name);
            toHost = !declared && ((m && m->set) || (b && b->write));
            if (toHost) {
                PushValue(L, host);
            }
        }
    }
    if (!toHost) {
        lua_rawset(L, 1);
        return 0;
    }
    lua_replace(L, 1);  // [host, key, value]
    lua_settable(L, 1);
    return 0;
}

int HostNewIndexBody(lua_State* L) {
    auto* cls = static_cast<const HostClass*>(lua_touserdata(L, lua_upvalueindex(1)));
    auto* box = static_cast<HostBox*>(lua_touserdata(L, 1));
    WriteMemberWork(L, cls, box->obj, false);
    return 0;
}

int HostGc(lua_State* L) {
    static_cast<HostBox*>(lua_touserdata(L, 1))->~HostBox();
    return 0;
}

int HostToStringBody(lua_State* L) {
    std::string s;
    {
        auto* box = static_cast<HostBox*>(lua_touserdata(L, 1));
        s = box->obj ? box->obj->ToString().Str() : "null";
    }
    lua_pushlstring(L, s.data(), s.size());
    return 1;
}

int HostEq(lua_State* L) {
    auto* a = static_cast<HostBox*>(lua_touserdata(L, 1));
    auto* b = static_cast<HostBox*>(lua_touserdata(L, 2));
    lua_pushboolean(L, TestHost(L, 1) && TestHost(L, 2) && lang::ObjectEquals(a->obj, b->obj));
    return 1;
}

int PushHostMeta(lua_State* L, const HostClass* cls) {
    lua_rawgetp(L, LUA_REGISTRYINDEX, &kHostMetas);
    if (lua_rawgetp(L, -1, cls) == LUA_TTABLE) {
        lua_remove(L, -2);
        return 1;
    }
    lua_pop(L, 1);
    lua_createtable(L, 0, 8);
    lua_pushvalue(L, -1);
    lua_rawsetp(L, -2, &kHostMetas);  // marks host metatables (see TestHost)
    lua_pushlightuserdata(L, const_cast<HostClass*>(cls));
    lua_newtable(L);
    lua_pushcclosure(L, &Lua<HostIndexBody>, 2);
    lua_setfield(L, -2, "__index");
    lua_pushlightuserdata(L, const_cast<HostClass*>(cls));
    lua_pushcclosure(L, &Lua<HostNewIndexBody>, 1);
    lua_setfield(L, -2, "__newindex");
    lua_pushcfunction(L, &HostGc);
    lua_setfield(L, -2, "__gc");
    lua_pushcfunction(L, &Lua<HostToStringBody>);
    lua_setfield(L, -2, "__tostring");
    lua_pushcfunction(L, &HostEq);
    lua_setfield(L, -2, "__eq");
    lua_pushstring(L, cls->FullName().c_str());
    lua_setfield(L, -2, "__name");
    lua_pushvalue(L, -1);
    lua_rawsetp(L, -3, cls);
    lua_remove(L, -2);
    return 1;
}

// Host type proxies: static members, constructors through __call.
int ProxyIndexBody(lua_State* L) {
    lua_getiuservalue(L, 1, 1);
    lua_pushvalue(L, 2);
    if (lua_rawget(L, -2) != LUA_TNIL) {
        return 1;
    }
    lua_pop(L, 2);
    if (lua_type(L, 2) != LUA_TSTRING) {
        return 0;
    }
    const HostClass* cls = &static_cast<ProxyBox*>(lua_touserdata(L, 1))->type->Class();
    int found = 0;
    { found = ReadMemberWork(L, cls, lang::ObjectRef(), true); }
    if (found == 1) {
        return PushScratch(L);
    }
    if (found == 0) {
        return 0;
    }
    std::size_t n = 0;
    const char* key = lua_tolstring(L, 2, &n);
    lua_getiuservalue(L, 1, 1);
    PushMethodClosure(L, cls, std::string_view(key, n), true);
    lua_pushvalue(L, 2);
    lua_pushvalue(L, -2);
    lua_rawset(L, -4);
    return 1;
}

int ProxyNewIndexBody(lua_State* L) {
    const HostClass* cls = &static_cast<ProxyBox*>(lua_touserdata(L, 1))->type->Class();
    WriteMemberWork(L, cls, lang::ObjectRef(), true);
    return 0;
}

int ProxyCall(lua_State* L) {
    const HostClass* cls = &static_cast<ProxyBox*>(lua_touserdata(L, 1))->type->Class();
    lua_remove(L, 1);
    PushMethodClosure(L, cls, ".ctor", true);
    lua_insert(L, 1);
    lua_call(L, lua_gettop(L) - 1, 1);
    return 1;
}

int ProxyToString(lua_State* L) {
    lua_pushstring(L, static_cast<ProxyBox*>(lua_touserdata(L, 1))->type->FullName().c_str());
    return 1;
}

// -------------------------------------------------------------------------------------------------------------
// Byte arrays: 0-based indexing like host arrays; b.Length; #b.

lang::Bytes& CheckBytes(lua_State* L, int idx) {
    return static_cast<BytesBox*>(luaL_checkudata(L, idx, "gh.bytes"))->bytes;
}

int BytesIndexBody(lua_State* L) {
    lang::Bytes& b = CheckBytes(L, 1);
    if (lua_type(L, 2) == LUA_TSTRING) {
        if (std::strcmp(lua_tostring(L, 2), "Length") == 0) {
            lua_pushinteger(L, static_cast<lua_Integer>(b.Length()));
            return 1;
        }
        return 0;
    }
    lua_Integer i = luaL_checkinteger(L, 2);
    if (i < 0) {
        throw lang::IndexOutOfRangeError("Failed to index byte array: " + std::to_string(i) +
                                         " is negative.");
    }
    lua_pushinteger(L, b.At(static_cast<std::size_t>(i)));
    return 1;
}

int BytesNewIndexBody(lua_State* L) {
    lang::Bytes& b = CheckBytes(L, 1);
    lua_Integer i = luaL_checkinteger(L, 2);
    lua_Integer v = luaL_checkinteger(L, 3);
    if (i < 0 || v < 0 || v > 255) {
        throw lang::IndexOutOfRangeError("Failed to write byte array: index " + std::to_string(i) +
                                         ", value " + std::to_string(v) + ".");
    }
    b.At(static_cast<std::size_t>(i)) = static_cast<std::uint8_t>(v);
    return 0;
}

int BytesLen(lua_State* L) {
    lua_pushinteger(L, static_cast<lua_Integer>(CheckBytes(L, 1).Span().size()));
    return 1;
}

int BytesEq(lua_State* L) {
    auto* a = TestBox<BytesBox>(L, 1, &kBytesMeta);
    auto* b = TestBox<BytesBox>(L, 2, &kBytesMeta);
    lua_pushboolean(L, a && b && a->bytes == b->bytes);
    return 1;
}

int BytesGc(lua_State* L) {
    static_cast<BytesBox*>(lua_touserdata(L, 1))->~BytesBox();
    return 0;
}

int BytesNewBody(lua_State* L) {
    if (lua_type(L, 1) == LUA_TSTRING) {
        std::size_t n = 0;
        const char* s = lua_tolstring(L, 1, &n);
        DomainOf(L).State().scratch = lang::Value(lang::Bytes::From(std::string_view(s, n)));
    } else {
        lua_Integer n = luaL_checkinteger(L, 1);
        if (n < 0) {
            throw lang::ArgumentError("Failed to make byte array: length " + std::to_string(n) +
                                      " is negative.");
        }
        DomainOf(L).State().scratch = lang::Value(lang::Bytes(static_cast<std::size_t>(n)));
    }
    return PushScratch(L);
}

int BytesToStringBody(lua_State* L) {
    std::string_view s = CheckBytes(L, 1).AsStringView();
    lua_pushlstring(L, s.data(), s.size());
    return 1;
}

// -------------------------------------------------------------------------------------------------------------
// The class library

// The full name that a type value stands for, without making any type: a class table's declared name, a
// host type proxy's, a string or number as it reads; empty for anything else. Cannot raise.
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
            if (auto* p = TestBox<ProxyBox>(L, idx, &kProxyMeta)) {
                return p->type->FullName();
            }
            return {};
        default:
            return {};
    }
}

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

int DefineTypeBody(lua_State* L);
int ConstructBody(lua_State* L);
int InstanceToStringBody(lua_State* L);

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
        DomainState& s = DomainOf(L).State();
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

int DeclareBody(lua_State* L) {
    lua_settop(L, 3);
    DeclareWork(L, 1, false);
    return 0;
}

// The `static` tables share one metatable; each holds its class under kClassKey.
int DeclareStaticBody(lua_State* L) {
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
    if (auto* p = TestBox<ProxyBox>(L, idx, &kProxyMeta)) {
        return !p->type->BaseName().empty();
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
int ClassBody(lua_State* L) {
    luaL_checktype(L, 1, LUA_TSTRING);
    lua_settop(L, 3);
    lua_pushcclosure(L, &Lua<DefineTypeBody>, 3);
    return 1;
}

// [-1, +1] declare(declarations) -> class table. Records the type (the class library's records, see the
// registry layout) and makes its class table: kTypeKey, kFieldsKey, __index, __name, __tostring, `static`,
// the statics' values, and the metatable (the shared root one, or one whose __index is the base class).
// Below a host base ("adapted") instances fall back to their wrapper's host members. No C++ object is
// live across the Lua calls: the ScriptType is made when the host first asks for it.
int DefineTypeBody(lua_State* L) {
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
    DomainState& s = DomainOf(L).State();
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
        lua_pushcclosure(L, &Lua<AdaptedIndexBody>, 1);
        lua_setfield(L, cls, "__index");
        lua_pushcfunction(L, &Lua<AdaptedNewIndexBody>);
        lua_setfield(L, cls, "__newindex");
    } else {
        lua_pushvalue(L, cls);
        lua_setfield(L, cls, "__index");
    }
    lua_pushvalue(L, name);
    lua_setfield(L, cls, "__name");
    lua_pushcfunction(L, &Lua<InstanceToStringBody>);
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

// [-1, +0] Builds the handles of a type from what the class library recorded: the field declarations
// under kFieldsKey ({ name = { type, default } }) and the type's chain of declarations, applied in
// declaration order. The log lets go of the entries; the head becomes -1 (built).
int BuildBody(lua_State* L) {
    auto* type = static_cast<ScriptType*>(lua_touserdata(L, 1));
    auto index = static_cast<std::size_t>(type->ClassIndex() - 1);
    lua_settop(L, 1);
    PushType(L, *type);              // 2
    lua_rawgetp(L, 2, &kFieldsKey);  // 3
    if (lua_type(L, 3) == LUA_TTABLE) {
        lua_pushnil(L);
        while (lua_next(L, 3)) {
            if (lua_type(L, -2) == LUA_TSTRING && lua_type(L, -1) == LUA_TTABLE) {
                lua_rawgeti(L, -1, 1);
                type->AddField({ToStdString(L, -3), NameOfValue(L, lua_gettop(L))});
                lua_pop(L, 1);
            }
            lua_pop(L, 1);
        }
    }
    lua_rawgetp(L, LUA_REGISTRYINDEX, &kDeclLog);  // 4
    DomainState& s = DomainOf(L).State();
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
    return 0;
}

// Pushes a new instance table of the class at `classIdx` with every field at its default, bases first.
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

// Finds the constructor with `count` parameters for the class at stack index 1; its function ref or
// LUA_NOREF; raises ArgumentError when the type has constructors but none with that count, or `count` > 0.
int ConstructorRef(ScriptType* type, int count) {
    for (ScriptType* t = type; t;) {
        for (const Ref<Method>& c : t->Constructors()) {
            if (c->ParameterCount() == count) {
                return c->FunctionRef();
            }
        }
        Ref<DomainType> base = t->BaseType();
        t = base && !base->IsHostType() ? static_cast<ScriptType*>(base.get()) : nullptr;
    }
    if (count == 0) {
        return LUA_NOREF;
    }
    throw lang::ArgumentError("Failed to instantiate '" + type->FullName() + "': no constructor takes " +
                              std::to_string(count) + " arguments.");
}

void AttachWrapperWork(lua_State* L, int objIdx) {
    Domain& d = DomainOf(L);
    Ref<ScriptObject> so = ObjectOfTable(L, objIdx);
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
}

int AttachWrapperBody(lua_State* L) {
    AttachWrapperWork(L, 1);
    return 0;
}

// Class(...) from scripts and Domain::Instantiate: [-n, +1] with the class at 1 and the arguments above.
int ConstructBody(lua_State* L) {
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
    lua_pushcfunction(L, &Lua<AttachWrapperBody>);
    lua_pushvalue(L, 1);
    lua_call(L, 1, 0);
    return 1;
}

int InstanceToStringBody(lua_State* L) {
    int fn = LUA_NOREF;
    {
        ScriptType* type = InstanceType(L, 1);
        if (!type) {
            return 0;
        }
        Ref<Method> m = type->GetMethod("ToString", 0);
        if (m && !m->IsHostMethod()) {
            fn = m->FunctionRef();
        } else {
            lua_pushstring(L, type->FullName().c_str());
            return 1;
        }
    }
    // No C++ object is live from here: the script's ToString may raise.
    lua_rawgeti(L, LUA_REGISTRYINDEX, fn);
    lua_pushvalue(L, 1);
    lua_call(L, 1, 1);
    luaL_tolstring(L, -1, nullptr);
    return 1;
}

int ImportBody(lua_State* L) {
    std::string name = luaL_checkstring(L, 1);
    Ref<DomainType> t = DomainOf(L).FindType(name);
    if (!t) {
        throw TypeLoadError("Failed to import '" + name + "': the domain has no such type.");
    }
    PushType(L, *t);
    return 1;
}

constexpr const char* kPrelude = R"(
local rawload, rawloadfile = load, loadfile
load = function(chunk, name, mode, ...)
    if select('#', ...) > 0 then return rawload(chunk, name, "t", ...) end
    return rawload(chunk, name, "t")
end
loadfile = function(file, mode, ...)
    if select('#', ...) > 0 then return rawloadfile(file, "t", ...) end
    return rawloadfile(file, "t")
end
dofile = function(file)
    local fn, err = loadfile(file)
    if not fn then error(err, 2) end
    return fn()
end
)";

// [-0, +1] A new metatable with room for `fields` fields whose __newindex declares through `declare` (with
// the declaration log and the sig metatable as its upvalues).
void PushDeclaringMeta(lua_State* L, lua_CFunction declare, int fields) {
    lua_createtable(L, 0, fields);
    lua_rawgetp(L, LUA_REGISTRYINDEX, &kDeclLog);
    lua_rawgetp(L, LUA_REGISTRYINDEX, &kSigMeta);
    lua_pushcclosure(L, declare, 2);
    lua_setfield(L, -2, "__newindex");
}

}  // namespace

void OpenLibraries(lua_State* L) {
    luaL_openlibs(L);
    // Carried errors.
    lua_createtable(L, 0, 3);
    lua_pushcfunction(L, &ErrorGc);
    lua_setfield(L, -2, "__gc");
    lua_pushcfunction(L, &Lua<ErrorIndexBody>);
    lua_setfield(L, -2, "__index");
    lua_pushcfunction(L, &Lua<ErrorToStringBody>);
    lua_setfield(L, -2, "__tostring");
    lua_rawsetp(L, LUA_REGISTRYINDEX, &kErrorMeta);
    // Host object cache, weak-valued.
    lua_newtable(L);
    lua_createtable(L, 0, 1);
    lua_pushstring(L, "v");
    lua_setfield(L, -2, "__mode");
    lua_setmetatable(L, -2);
    lua_rawsetp(L, LUA_REGISTRYINDEX, &kObjectCache);
    lua_newtable(L);
    lua_rawsetp(L, LUA_REGISTRYINDEX, &kHostMetas);
    lua_newtable(L);
    lua_rawsetp(L, LUA_REGISTRYINDEX, &kProxies);
    lua_newtable(L);
    lua_rawsetp(L, LUA_REGISTRYINDEX, &kSigMeta);
    // The class library's records and metatables.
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
    PushDeclaringMeta(L, &Lua<DeclareBody>, 3);
    lua_pushcfunction(L, &Lua<ConstructBody>);
    lua_setfield(L, -2, "__call");
    lua_pushcfunction(L, &ClassToString);
    lua_setfield(L, -2, "__tostring");
    lua_rawsetp(L, LUA_REGISTRYINDEX, &kRootMeta);
    PushDeclaringMeta(L, &Lua<DeclareStaticBody>, 2);
    lua_pushcfunction(L, &StaticIndex);
    lua_setfield(L, -2, "__index");
    lua_rawsetp(L, LUA_REGISTRYINDEX, &kStaticMeta);
    // Type proxies.
    static const luaL_Reg kProxyMetaFunctions[] = {{"__index", &Lua<ProxyIndexBody>},
                                                   {"__newindex", &Lua<ProxyNewIndexBody>},
                                                   {"__call", &ProxyCall},
                                                   {"__tostring", &ProxyToString},
                                                   {nullptr, nullptr}};
    lua_createtable(L, 0, 4);
    luaL_setfuncs(L, kProxyMetaFunctions, 0);
    lua_rawsetp(L, LUA_REGISTRYINDEX, &kProxyMeta);
    // Byte arrays.
    static const luaL_Reg kBytesMetaFunctions[] = {{"__index", &Lua<BytesIndexBody>},
                                                   {"__newindex", &Lua<BytesNewIndexBody>},
                                                   {"__len", &BytesLen},
                                                   {"__eq", &BytesEq},
                                                   {"__gc", &BytesGc},
                                                   {nullptr, nullptr}};
    luaL_newmetatable(L, "gh.bytes");
    luaL_setfuncs(L, kBytesMetaFunctions, 0);
    lua_rawsetp(L, LUA_REGISTRYINDEX, &kBytesMeta);
    static const luaL_Reg kBytesLibrary[] = {
        {"new", &Lua<BytesNewBody>}, {"tostring", &Lua<BytesToStringBody>}, {nullptr, nullptr}};
    lua_createtable(L, 0, 2);
    luaL_setfuncs(L, kBytesLibrary, 0);
    lua_setglobal(L, "bytes");
    lua_pushcfunction(L, &Lua<ImportBody>);
    lua_setglobal(L, "import");
    if (luaL_loadbufferx(L, kPrelude, std::strlen(kPrelude), "=prelude", "t") != LUA_OK ||
        lua_pcall(L, 0, 0, 0)) {
        std::abort();  // the prelude is ours: it cannot fail
    }
    lua_pushcfunction(L, &ClassBody);
    lua_setglobal(L, "class");
    lua_rawgetp(L, LUA_REGISTRYINDEX, &kSigMeta);
    lua_pushcclosure(L, &Sig, 1);
    lua_setglobal(L, "sig");
}

int BuildTypeEntry(lua_State* L) {
    return Lua<BuildBody>(L);
}

// --- Script types made on demand ---

namespace {

// What the class library recorded of a declaration: its name, base and interfaces.
struct TypeRecord {
    std::string name;
    std::string base = "object";
    std::vector<std::string> interfaces;
};

// [-0, +0] Reads the record of declaration `n` with functions that cannot raise.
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
    DomainState& s = d.State();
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
    DomainState& s = d.State();
    auto t = std::make_shared<HostType>(d, cls);
    s.hostList.push_back(t);
    s.byName.emplace(cls.FullName(), t);
    s.hostTypes.emplace(&cls, t);
    return t;
}

struct TypeLookUp {
    std::string_view name;
    bool wrapHost;
    Ref<DomainType> result;
};

// [-1, +0] LookUpType inside its protected call: the class library's types by name, then the host
// classes. A host type wrapped here becomes known to the class library (a script type may not take its
// name afterwards).
int LookUpBody(lua_State* L) {
    auto* job = static_cast<TypeLookUp*>(lua_touserdata(L, 1));
    lua_settop(L, 1);
    lua_rawgetp(L, LUA_REGISTRYINDEX, &kTypes);              // 2
    lua_pushlstring(L, job->name.data(), job->name.size());  // 3
    lua_pushvalue(L, 3);
    if (lua_rawget(L, 2) == LUA_TTABLE) {  // 4
        job->result = RefOf(ClassTableType(L, 4));
        return 0;
    }
    const HostClass* cls = job->wrapHost ? HostReflection::Global().Find(job->name) : nullptr;
    if (!cls) {
        return 0;
    }
    lua_settop(L, 3);
    lua_pushboolean(L, !cls->BaseName().empty());  // whether it is an adapted base
    lua_rawset(L, 2);
    job->result = WrapHostType(DomainOf(L), *cls);
    return 0;
}

}  // namespace

ScriptType& ScriptTypeAt(lua_State* L, lua_Integer n) {
    auto& types = DomainOf(L).State().types;
    auto slot = static_cast<std::size_t>(n);
    if (slot <= types.size() && types[slot - 1]) [[likely]] {
        return static_cast<ScriptType&>(*types[slot - 1]);
    }
    return MakeScriptType(L, n);
}

std::size_t DeclaredTypeCount(lua_State* L) {
    return DomainOf(L).State().declHeads.size();
}

Ref<DomainType> LookUpType(Domain& d, std::string_view name, bool wrapHost) {
    DomainState& s = d.State();
    if (auto it = s.byName.find(name); it != s.byName.end()) {
        return it->second;  // made meanwhile
    }
    lua_State* L = s.L;
    if (!L) {
        const HostClass* cls = wrapHost ? HostReflection::Global().Find(name) : nullptr;
        return cls ? WrapHostType(d, *cls) : nullptr;
    }
    if (!lua_checkstack(L, 3)) {
        throw lang::InvalidOperationError("Failed to look up type '" + std::string(name) +
                                          "': the Lua stack is full.");
    }
    StackGuard guard(L);
    TypeLookUp job{name, wrapHost, nullptr};
    int base = lua_gettop(L) + 1;
    lua_pushcfunction(L, &MessageHandler);
    lua_pushcfunction(L, &Lua<LookUpBody>);
    lua_pushlightuserdata(L, &job);
    int status = lua_pcall(L, 1, 0, base);
    if (status != LUA_OK) {
        lua_remove(L, base);
        ThrowFromLua(L, status);
    }
    lua_settop(L, base - 1);
    return std::move(job.result);
}

int Construct(lua_State* L) {
    return Lua<ConstructBody>(L);
}

void PushNewInstance(lua_State* L, int classIdx) {
    PushInstance(L, classIdx);
}

}  // namespace gh::vm::detail
