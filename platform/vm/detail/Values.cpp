// Conversion in both directions. Lua to host runs one converter per word; a failed conversion explains
// itself only when asked (Accepts passes no reason and no output), so testing overloads builds no text.
//
// Value records are copied where they cross: a host object converted for the host (CrossingObject here)
// and one pushed to a script (PushHostObject) is a new copy when its class is a value record. The host
// never holds a record that a script holds, so the userdata cache finds a record only when a record's own
// method hands back its `self`, which then stays the script's value.
#include "platform/vm/detail/Values.hpp"

#include <cstdio>
#include <limits>
#include <memory>
#include <type_traits>

#include "platform/vm/Domain.hpp"
#include "platform/vm/Errors.hpp"
#include "platform/vm/detail/Bytes.hpp"
#include "platform/vm/detail/ClassLibrary.hpp"
#include "platform/vm/detail/DomainState.hpp"
#include "platform/vm/detail/HostObjects.hpp"
#include "platform/vm/detail/ScriptDelegates.hpp"

namespace gh::vm::detail {

ValueType TypeOf(std::string_view t) noexcept {
    auto word = [&]() {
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
                       : t == "script" ? Word::Script
                       : t == "string" ? Word::String
                       : t == "double" ? Word::Double
                       : t == "byte[]" ? Word::Bytes
                                       : Word::Named;
            default:
                return Word::Named;
        }
    }();
    return {word, t};
}

lang::ObjectRef CrossingObject(Domain& d, const HostClass& cls, const lang::ObjectRef& o) {
    if (!cls.IsValueRecord() || !o) [[likely]] {
        return o;
    }
    const RecordOps* ops = FindRecordOps(StateOf(d), cls);
    const auto& copy = ops && ops->copy ? ops->copy : cls.CopyRecord();
    return copy(lang::Value(o)).Get<lang::ObjectRef>();
}

lang::Value DefaultRecordOf(Domain& d, const HostClass& cls) {
    const RecordOps* ops = FindRecordOps(StateOf(d), cls);
    return ops && ops->makeDefault ? ops->makeDefault() : cls.DefaultRecord()();
}

namespace {

// One conversion: the Lua value at `idx` (of Lua type `lt`) to `type`. `out` is null when only the fit is
// asked; `why` receives the reason of a misfit when not null.
struct Conversion {
    lua_State* L;
    int idx;
    int lt;
    ValueType type;
    lang::Value* out;
    std::string* why;

    bool Fail(const std::string& reason) const {
        if (why) {
            *why = reason;
        }
        return false;
    }
    bool FailExpected(const char* expected) const {
        return why ? Fail(std::string("expected ") + expected + ", got " + luaL_typename(L, idx)) : false;
    }
    // Stores `v` in the (null) output; scalars are constructed in place.
    template <class V>
    bool Put(V&& v) const {
        if (out) {
            if constexpr (std::is_arithmetic_v<std::decay_t<V>>) {
                std::destroy_at(out);  // a null value holds nothing
                std::construct_at(out, v);
            } else {
                *out = lang::Value(std::forward<V>(v));
            }
        }
        return true;
    }
};

// Whether the number at `idx` (of Lua type `lt`) is an integer; strings are no numbers here.
bool IntegerAt(lua_State* L, int idx, int lt, lua_Integer& out) {
    int isInt = 0;
    out = lua_tointegerx(L, idx, &isInt);
    return lt == LUA_TNUMBER && isInt;
}

template <class T>
bool ConvertInteger(const Conversion& c, lua_Integer lo, lua_Integer hi) {
    lua_Integer i = 0;
    if (!IntegerAt(c.L, c.idx, c.lt, i)) {
        return c.FailExpected("an integer");
    }
    if (i < lo || i > hi) {
        return c.why ? c.Fail(std::to_string(i) + " is outside the range of " + std::string(c.type.name))
                     : false;
    }
    return c.Put(static_cast<T>(i));
}

bool ConvertNumber(const Conversion& c, bool single) {
    if (c.lt != LUA_TNUMBER) {
        return c.FailExpected("a number");
    }
    double d = lua_tonumber(c.L, c.idx);
    return single ? c.Put(static_cast<float>(d)) : c.Put(d);
}

bool ConvertString(const Conversion& c) {
    if (c.lt != LUA_TSTRING) {
        return c.FailExpected("string");
    }
    if (!c.out) {
        return true;
    }
    std::size_t n = 0;
    const char* s = lua_tolstring(c.L, c.idx, &n);
    return c.Put(lang::Text(std::string_view(s, n)));
}

bool ConvertBytes(const Conversion& c) {
    lang::Bytes* b = TestBytes(c.L, c.idx);
    return b ? c.Put(*b) : c.FailExpected("byte[]");
}

// The host object at the conversion's index as the host receives it: a value record as a new copy.
lang::ObjectRef Received(const Conversion& c, const lang::ObjectRef& o) {
    return CrossingObject(DomainOf(c.L), HostClassAt(c.L, c.idx), o);
}

// "object": any value that has a host form.
bool ConvertAny(const Conversion& c) {
    switch (c.lt) {
        case LUA_TBOOLEAN:
            return c.Put(lua_toboolean(c.L, c.idx) != 0);
        case LUA_TNUMBER: {
            lua_Integer i = 0;
            if (!IntegerAt(c.L, c.idx, c.lt, i)) {
                return c.Put(lua_tonumber(c.L, c.idx));
            }
            return i >= INT32_MIN && i <= INT32_MAX ? c.Put(std::int32_t(i)) : c.Put(std::int64_t(i));
        }
        case LUA_TSTRING:
            return ConvertString(c);
        case LUA_TUSERDATA:
            if (lang::Bytes* b = TestBytes(c.L, c.idx)) {
                return c.Put(*b);
            }
            if (const lang::ObjectRef* o = TestHost(c.L, c.idx)) {
                return c.out ? c.Put(Received(c, *o)) : true;
            }
            if (HostType* t = TestProxy(c.L, c.idx)) {
                return c.Put(static_cast<DomainType*>(t)->NativeView());
            }
            break;
        case LUA_TTABLE:
            if (ScriptType* t = ClassTableType(c.L, c.idx)) {
                return c.Put(t->NativeView());
            }
            if (InstanceType(c.L, c.idx)) {
                return c.out ? c.Put(ObjectOfTable(c.L, c.idx)) : true;
            }
            break;
        default:
            break;
    }
    return c.why ? c.Fail(std::string("a Lua ") + luaL_typename(c.L, c.idx) + " has no host value") : false;
}

// A delegate type: a script function (converted) or a host delegate.
bool ConvertDelegate(const Conversion& c) {
    if (c.lt == LUA_TFUNCTION) {
        return c.out ? c.Put(FunctionToDelegate(c.L, c.idx, c.type.name).ToObject()) : true;
    }
    const lang::ObjectRef* o = TestHost(c.L, c.idx);
    if (o && dynamic_cast<lang::detail::DelegateList*>(o->get())) {
        return c.Put(*o);
    }
    return c.why ? c.Fail("expected a function for '" + std::string(c.type.name) + "', got " +
                          luaL_typename(c.L, c.idx))
                 : false;
}

// A full name: a host object of that class, or an instance of a script type assignable to it (where a host
// type is expected, an adapted instance passes as its wrapper).
bool ConvertNamed(const Conversion& c) {
    Domain& d = DomainOf(c.L);
    if (IsDelegateType(d, c.type.name)) {
        return ConvertDelegate(c);
    }
    Ref<DomainType> target = d.FindType(c.type.name);
    if (!target) {
        throw TypeLoadError("Failed to resolve type '" + std::string(c.type.name) +
                            "': the domain has no such type.");
    }
    auto* hostTarget = target->IsHostType() ? static_cast<HostType*>(target.get()) : nullptr;
    if (const lang::ObjectRef* o = TestHost(c.L, c.idx)) {
        if (hostTarget && *o && hostTarget->Class().IsInstance(**o)) {
            return c.out ? c.Put(Received(c, *o)) : true;
        }
        return c.why ? c.Fail("the host object is not a '" + std::string(c.type.name) + "'") : false;
    }
    if (ScriptType* st = InstanceType(c.L, c.idx)) {
        // A wrapper that is an instance of the host target also serves where the script type's declarations
        // do not name it (an interface the declared one derives from).
        lang::ObjectRef host = hostTarget ? HostSideOf(c.L, c.idx) : nullptr;
        bool viaHost = host && hostTarget->Class().IsInstance(*host);
        if (!viaHost && !st->IsAssignableTo(*target)) {
            return c.why ? c.Fail("a '" + st->FullName() + "' is not a '" + std::string(c.type.name) + "'")
                         : false;
        }
        if (!c.out) {
            return true;
        }
        Ref<ScriptObject> so = ObjectOfTable(c.L, c.idx);
        return viaHost ? c.Put(so->HostObject()) : c.Put(std::move(so));
    }
    return c.why ? c.Fail("expected '" + std::string(c.type.name) + "', got " + luaL_typename(c.L, c.idx))
                 : false;
}

// nil where a full name is declared: a record holding the defaults where a value record is, else null.
bool ConvertNilNamed(const Conversion& c) {
    if (!c.out) {
        return true;
    }
    const HostClass* cls = HostReflection::Global().Find(c.type.name);
    return cls && cls->IsValueRecord() ? c.Put(DefaultRecordOf(DomainOf(c.L), *cls)) : true;
}

// "script": a script instance, as its script object; nothing else.
bool ConvertScript(const Conversion& c) {
    if (c.lt == LUA_TTABLE && InstanceType(c.L, c.idx)) {
        return c.out ? c.Put(ObjectOfTable(c.L, c.idx)) : true;
    }
    if (c.why && TestHost(c.L, c.idx)) {
        return c.Fail("expected a script object, got host object '" + HostClassAt(c.L, c.idx).FullName() +
                      "'");
    }
    return c.FailExpected("a script object");
}

bool Convert(const Conversion& c) {
    if (c.lt == LUA_TNIL || c.lt == LUA_TNONE) {
        return c.type.word == Word::Named ? ConvertNilNamed(c) : c.Put(lang::Value());
    }
    switch (c.type.word) {
        case Word::Bool:
            return c.lt == LUA_TBOOLEAN ? c.Put(lua_toboolean(c.L, c.idx) != 0) : c.FailExpected("bool");
        case Word::Int:
            return ConvertInteger<std::int32_t>(c, INT32_MIN, INT32_MAX);
        case Word::UInt:
            return ConvertInteger<std::uint32_t>(c, 0, UINT32_MAX);
        case Word::Long:
            return ConvertInteger<std::int64_t>(c, INT64_MIN, INT64_MAX);
        case Word::ULong:
            return ConvertInteger<std::uint64_t>(c, 0, INT64_MAX);
        case Word::Char:
            return ConvertInteger<char16_t>(c, 0, 0xFFFF);
        case Word::Float:
        case Word::Double:
            return ConvertNumber(c, c.type.word == Word::Float);
        case Word::String:
            return ConvertString(c);
        case Word::Bytes:
            return ConvertBytes(c);
        case Word::Void:
            return c.Fail("void takes no value");
        case Word::Object:
            return ConvertAny(c);
        case Word::Script:
            return ConvertScript(c);
        case Word::Named:
            return ConvertNamed(c);
    }
    return false;
}

}  // namespace

bool TryConvertInto(lua_State* L, int idx, ValueType type, lang::Value& out) {
    return Convert({L, idx, lua_type(L, idx), type, &out, nullptr});
}

std::string WhyNot(lua_State* L, int idx, ValueType type) {
    std::string why;
    Convert({L, idx, lua_type(L, idx), type, nullptr, &why});
    return why;
}

void ConvertInto(lua_State* L, int idx, ValueType type, lang::Value& out, const char* what,
                 std::string_view name) {
    if (TryConvertInto(L, idx, type, out)) [[likely]] {
        return;
    }
    std::string why = WhyNot(L, idx, type);  // the reason, asked for only now
    throw lang::ArgumentError(std::string("Failed to convert ") + what +
                              (name.empty() ? std::string() : " '" + std::string(name) + "'") + ": " + why +
                              ".");
}

lang::Value ToValue(lua_State* L, int idx, ValueType type, const char* what, std::string_view name) {
    lang::Value v;
    ConvertInto(L, idx, type, v, what, name);
    return v;
}

bool Accepts(lua_State* L, int idx, ValueType type) {
    return Convert({L, idx, lua_type(L, idx), type, nullptr, nullptr});
}

bool ValueAccepts(Domain& d, const lang::Value& v, ValueType type) {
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
    switch (type.word) {
        case Word::Object:
            return true;
        case Word::Script: {
            const lang::ObjectRef o = k == K::Object ? v.Get<lang::ObjectRef>() : nullptr;
            auto* w = dynamic_cast<IWrapper*>(o.get());
            return w ? w->ILInstance() != nullptr : dynamic_cast<ScriptObject*>(o.get()) != nullptr;
        }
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
    Ref<DomainType> target = d.FindType(type.name);
    if (!target) {
        throw TypeLoadError("Failed to resolve type '" + std::string(type.name) +
                            "': the domain has no such type.");
    }
    lang::ObjectRef o = v.Get<lang::ObjectRef>();
    if (auto* w = dynamic_cast<IWrapper*>(o.get()); w && !target->IsHostType()) {
        o = w->ILInstance();
    }
    auto* hostTarget = target->IsHostType() ? static_cast<HostType*>(target.get()) : nullptr;
    if (auto* so = dynamic_cast<ScriptObject*>(o.get())) {
        if (so->Type()->IsAssignableTo(*target)) {
            return true;
        }
        lang::ObjectRef host = hostTarget ? so->HostObject() : nullptr;
        return host && hostTarget->Class().IsInstance(*host);
    }
    return o && hostTarget && hostTarget->Class().IsInstance(*o);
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
        PushBytes(L, v.Get<lang::Bytes>());
        return;
    }
    lang::ObjectRef o = v.Get<lang::ObjectRef>();
    // A wrapper reaches scripts as its script object.
    if (auto* w = dynamic_cast<IWrapper*>(o.get())) {
        Ref<ScriptObject> so = w->ILInstance();
        if (so && so->GetDomain().get() == &DomainOf(L)) {
            lua_rawgeti(L, LUA_REGISTRYINDEX, so->TableRef());
            return;
        }
    }
    if (auto* view = dynamic_cast<NativeType*>(o.get())) {
        Ref<DomainType> t = view->GetDomainType();
        if (t && t->BelongsTo(DomainOf(L))) {
            PushType(L, *t);
            return;
        }
    }
    PushHostObject(L, o);
}

}  // namespace gh::vm::detail
