// Bound members: direct call paths from scripts to host members, made by templates over member pointers.
//
//     vm::BindingGroup g;
//     g.typeName = "TemporaryPrefs";
//     g.bound.push_back(vm::BindMethod<&TemporaryPrefs::GetInt>("GetInt"));
//     g.fields.push_back(vm::BindStaticField<&AppDefines::ProtoPoolEnabled>("ProtoPoolEnabled"));
//     domain->RegisterBindingGroup(std::move(g));
//
// A bound method reads its arguments straight from the Lua stack as their C++ types, calls the member and
// pushes its result, with no name lookup, overload resolution or boxing. Each bound member is matched to the
// reflected member of the same name, staticness and declared types (HostReflection.hpp) when the group is
// registered; the reflected member's declared types then explain a misfit. An argument that the direct read
// does not take (nil, a value record, a delegate, a number where an object is declared) goes through the
// reflected conversion, so both paths accept the same values and raise the same ArgumentError texts
// ("Failed to convert an argument of '<member>': <reason>.", "Failed to call '<type>.<member>': no overload
// takes these <n> arguments."), before the member is called.
//
// A host class taken by value or by const reference is a value record: it is read as a record (a copy, or
// the defaults for nil). The bodies are plain functions, one per member pointer; a binding holds nothing
// but their addresses and its texts, so it may outlive any domain. The domain owns what it registers.
//
// A delegate shape gets a group of its own (BindDelegate<void(int)>()): invoking a host delegate of that
// shape from a script reads the arguments as the shape's C++ types in the same way, and invokes it.
//
// Stack effects of the bodies: [-0, +(0|1), e] over the call's arguments (self first for instance methods,
// the delegate first for invocations).
#pragma once

#include <lua.hpp>

#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "platform/lang/Delegate.hpp"
#include "platform/vm/HostReflection.hpp"
#include "platform/vm/Redirection.hpp"
#include "platform/vm/detail/Boundary.hpp"

namespace gh::vm {

namespace detail {

// The member pointer's parts: its class (void for free functions), its result and its parameters.
template <class... A>
struct ParamList {};
template <class F>
struct MemberTraits;
template <class R, class... A>
struct MemberTraits<R (*)(A...)> {
    using Class = void;
    using Result = R;
    using Params = ParamList<A...>;
};
template <class R, class... A>
struct MemberTraits<R (*)(A...) noexcept> : MemberTraits<R (*)(A...)> {};
template <class R, class C, class... A>
struct MemberTraits<R (C::*)(A...)> {
    using Class = C;
    using Result = R;
    using Params = ParamList<A...>;
};
template <class R, class C, class... A>
struct MemberTraits<R (C::*)(A...) const> : MemberTraits<R (C::*)(A...)> {};
template <class R, class C, class... A>
struct MemberTraits<R (C::*)(A...) noexcept> : MemberTraits<R (C::*)(A...)> {};
template <class R, class C, class... A>
struct MemberTraits<R (C::*)(A...) const noexcept> : MemberTraits<R (C::*)(A...)> {};

// A host object's userdata (detail/HostObjects.cpp makes them): the object and its registered class.
struct HostBox {
    lang::ObjectRef obj;
    const HostClass* cls;
};

// Whether a C is reached from an Object by static_cast (Object is no virtual base of C).
template <class C>
concept StaticFromObject = requires(lang::Object* x) {
    static_cast<C*>(x);
};

// The slow roads, out of line (detail/HostObjects.cpp); each raises the texts the reflected call raises.
// The argument at `idx` (the `i`-th parameter) through the reflected conversion.
lang::Value ConvertBoundArgument(lua_State* L, const BoundCall& call, int idx, int i);
// The value at `idx` for the bound field, through the reflected conversion.
lang::Value ConvertBoundField(lua_State* L, const BoundField& field, int idx);
// The instance of a bound instance method that is no host object of its C++ class (a script object
// below a host base: its wrapper). Raises NullReferenceError as the reflected call does.
lang::ObjectRef BoundSelf(lua_State* L, const BoundCall& call);
[[noreturn]] void ThrowBoundArgCount(lua_State* L, const BoundCall& call);
[[noreturn]] void ThrowNotInstance(const std::type_info& type);
// [-0, +1, m] PushValue of the interpreter layer.
void PushBoxed(lua_State* L, const lang::Value& v);
// [-0, +0, -] The object of the host-object userdata at `idx`; null for any other value.
const lang::ObjectRef* TestHost(lua_State* L, int idx);
// [-0, +0, -] The registered class of the host-object userdata at `idx` (one that TestHost finds).
const HostClass& HostClassAt(lua_State* L, int idx);
// The host object at `idx` unless it is a value record (which crosses as a copy); null otherwise.
const lang::ObjectRef* HostObjectAt(lua_State* L, int idx);

template <class T>
struct IsPlainRef : std::false_type {};
template <class T>
struct IsPlainRef<Ref<T>>
    : std::bool_constant<!std::is_same_v<T, lang::Object> && !std::is_same_v<T, ScriptObject> &&
                         !std::is_base_of_v<lang::Sequence, T>> {};

// How a parameter of type A is held for the call: as itself, or, for a host class taken by value or by
// const reference (a value record), as the record's reference (the conversion gives a copy, or the
// defaults for nil).
template <class A>
struct Param {
    using Stored = std::decay_t<A>;
    static HostTypeName Name() { return ArgTraits<Stored>::Name(); }
    static Stored& Pass(Stored& v) { return v; }
};
template <class A>
requires std::is_base_of_v<lang::Object, std::decay_t<A>>
struct Param<A> {
    using Record = std::decay_t<A>;
    using Stored = Ref<Record>;
    static HostTypeName Name() { return {"", &typeid(Record)}; }
    static const Record& Pass(const Stored& v) {
        if (!v) {
            ThrowNotInstance(typeid(Record));
        }
        return *v;
    }
};

// ReadBound's slow road, out of the inlined body.
template <class D, class Slow>
[[gnu::noinline]] D ReadConverted(Slow& slow) {
    return FromValue<D>(slow());
}

// A value of C++ type D from the Lua value at `idx`: read directly when its Lua type is D's own, else
// through `slow` (the reflected conversion, then the reflected unboxing).
template <class D, class Slow>
[[gnu::always_inline]] inline D ReadBound(lua_State* L, int idx, Slow&& slow) {
    if constexpr (std::is_same_v<D, bool>) {
        if (lua_type(L, idx) == LUA_TBOOLEAN) {
            return lua_toboolean(L, idx) != 0;
        }
    } else if constexpr (std::is_integral_v<D>) {
        if (lua_isinteger(L, idx)) {
            lua_Integer v = lua_tointeger(L, idx);
            constexpr lua_Integer lo = std::is_signed_v<D> ? lua_Integer(std::numeric_limits<D>::min()) : 0;
            constexpr lua_Integer hi = sizeof(D) < sizeof(lua_Integer) || std::is_signed_v<D>
                                           ? lua_Integer(std::numeric_limits<D>::max())
                                           : std::numeric_limits<lua_Integer>::max();
            if (v >= lo && v <= hi) {
                return static_cast<D>(v);
            }
        }
    } else if constexpr (std::is_floating_point_v<D>) {
        if (lua_type(L, idx) == LUA_TNUMBER) {
            return static_cast<D>(lua_tonumber(L, idx));
        }
    } else if constexpr (std::is_same_v<D, lang::Text>) {
        if (lua_type(L, idx) == LUA_TSTRING) {
            std::size_t n = 0;
            const char* s = lua_tolstring(L, idx, &n);
            return lang::Text(std::string_view(s, n));
        }
    } else if constexpr (IsPlainRef<D>::value) {
        if (const lang::ObjectRef* o = HostObjectAt(L, idx)) {
            if (auto p = std::dynamic_pointer_cast<typename D::element_type>(*o)) {
                return p;
            }
        }
    }
    return ReadConverted<D>(slow);
}

// [-0, +1, m] Pushes a result or a field's value as PushValue pushes its boxed form.
template <class V>
void PushBound(lua_State* L, const V& v) {
    if constexpr (std::is_same_v<V, bool>) {
        lua_pushboolean(L, v);
    } else if constexpr (std::is_integral_v<V> && (sizeof(V) < 8 || std::is_signed_v<V>)) {
        lua_pushinteger(L, static_cast<lua_Integer>(v));
    } else if constexpr (std::is_floating_point_v<V>) {
        lua_pushnumber(L, static_cast<lua_Number>(v));
    } else if constexpr (std::is_same_v<V, lang::Text>) {
        if (v.IsNull()) {
            lua_pushnil(L);
        } else {
            std::string_view s = v.View();
            lua_pushlstring(L, s.data(), s.size());
        }
    } else {
        PushBoxed(L, ToBoxed(v));
    }
}

// The instance of a bound instance method: the host object at 1 when it is a C, else BoundSelf's object
// (kept in `keep` for the call).
template <class C>
C& BoundInstance(lua_State* L, const BoundCall& call, lang::ObjectRef& keep) {
    if constexpr (StaticFromObject<C>) {
        // A userdata under the metatable of the call's class, C's own, holds a C: no further test.
        if (call.meta && call.cls->CppType() == &typeid(C) && lua_getmetatable(L, 1)) {
            const bool exact = lua_topointer(L, -1) == call.meta;
            lua_settop(L, -2);
            if (exact) {
                return static_cast<C&>(*static_cast<HostBox*>(lua_touserdata(L, 1))->obj);
            }
        }
    }
    if (const lang::ObjectRef* o = TestHost(L, 1)) {
        // An object whose registered class is C's own is a C: no dynamic cast.
        if constexpr (StaticFromObject<C>) {
            if (HostClassAt(L, 1).CppType() == &typeid(C)) {
                return static_cast<C&>(**o);
            }
        }
        if (C* p = dynamic_cast<C*>(o->get())) {
            return *p;
        }
    }
    keep = BoundSelf(L, call);
    C* p = dynamic_cast<C*>(keep.get());
    if (!p) {
        ThrowNotInstance(typeid(C));
    }
    return *p;
}

template <class R, class Call>
int CallAndPush(lua_State* L, Call&& call) {
    if constexpr (std::is_void_v<R>) {
        call();
        return 0;
    } else {
        PushBound<std::decay_t<R>>(L, call());
        return 1;
    }
}

// The body of a bound method: arity check, the instance, the arguments in order, the call, the result.
template <auto Fn, class... A>
int BoundMethodBody(lua_State* L, const BoundCall& call, ParamList<A...>) {
    using Tr = MemberTraits<decltype(Fn)>;
    constexpr int n = sizeof...(A);
    if (lua_gettop(L) - call.first + 1 != n) {
        ThrowBoundArgCount(L, call);
    }
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
        auto arg = [&]<class D>(int i) {
            int idx = call.first + i;
            return ReadBound<D>(L, idx, [&] { return ConvertBoundArgument(L, call, idx, i); });
        };
        if constexpr (std::is_void_v<typename Tr::Class>) {
            std::tuple<typename Param<A>::Stored...> args{
                arg.template operator()<typename Param<A>::Stored>(int(I))...};
            return CallAndPush<typename Tr::Result>(L,
                                                    [&] { return Fn(Param<A>::Pass(std::get<I>(args))...); });
        } else {
            lang::ObjectRef keep;
            auto& self = BoundInstance<typename Tr::Class>(L, call, keep);
            std::tuple<typename Param<A>::Stored...> args{
                arg.template operator()<typename Param<A>::Stored>(int(I))...};
            return CallAndPush<typename Tr::Result>(
                L, [&] { return (self.*Fn)(Param<A>::Pass(std::get<I>(args))...); });
        }
    }
    (std::index_sequence_for<A...>{});
}

template <auto Fn>
int BoundMethodOf(lua_State* L, const BoundCall& call) {
    return BoundMethodBody<Fn>(L, call, typename MemberTraits<decltype(Fn)>::Params{});
}

template <class T, class... A>
int BoundConstructorOf(lua_State* L, const BoundCall& call) {
    constexpr int n = sizeof...(A);
    if (lua_gettop(L) - call.first + 1 != n) {
        ThrowBoundArgCount(L, call);
    }
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
        std::tuple<std::decay_t<A>...> args{ReadBound<std::decay_t<A>>(L, call.first + int(I), [&] {
            return ConvertBoundArgument(L, call, call.first + int(I), int(I));
        })...};
        PushBoxed(L, lang::Value(std::make_shared<T>(std::get<I>(args)...)));
        return 1;
    }
    (std::index_sequence_for<A...>{});
}

// The object that a bound instance field belongs to, as its C++ class; `selfClass` (null when unknown)
// is its registered class, which spares the dynamic cast when it is C's own.
template <class C>
C& FieldOwner(lang::Object* self, const HostClass* selfClass) {
    if constexpr (StaticFromObject<C>) {
        if (self && selfClass && selfClass->CppType() == &typeid(C)) {
            return static_cast<C&>(*self);
        }
    }
    C* p = dynamic_cast<C*>(self);
    if (!p) {
        ThrowNotInstance(typeid(C));
    }
    return *p;
}

template <class F>
F& FieldRef(F* variable, lang::Object*, const HostClass*) {
    return *variable;
}
template <class F, class C>
F& FieldRef(F C::*field, lang::Object* self, const HostClass* selfClass) {
    return FieldOwner<C>(self, selfClass).*field;
}

template <auto Member>
using FieldType = std::remove_reference_t<decltype(FieldRef(Member, nullptr, nullptr))>;

template <auto Member>
void PushFieldOf(lua_State* L, lang::Object* self, const HostClass* selfClass) {
    PushBound<std::remove_const_t<FieldType<Member>>>(L, FieldRef(Member, self, selfClass));
}

template <auto Get>
void PushPropertyOf(lua_State* L, lang::Object* self, const HostClass* selfClass) {
    using Tr = MemberTraits<decltype(Get)>;
    PushBound<std::decay_t<typename Tr::Result>>(L, (FieldOwner<typename Tr::Class>(self, selfClass).*Get)());
}

template <auto Member>
void StoreFieldOf(lua_State* L, int idx, lang::Object* self, const BoundField& field) {
    using F = FieldType<Member>;
    auto value = ReadBound<F>(L, idx, [&] { return ConvertBoundField(L, field, idx); });
    FieldRef(Member, self, nullptr) = std::move(value);
}

// The slow roads of bound delegate invocations (detail/ScriptDelegates.cpp), raising what the unbound
// invocation raises: the argument at `idx` (the `i`-th parameter of d's shape) through the conversion of
// method arguments, and the misfit of the argument count.
lang::Value ConvertDelegateArgument(lua_State* L, const lang::MulticastDelegate& d, int idx, int i);
[[noreturn]] void ThrowDelegateArgCount(lua_State* L, const lang::MulticastDelegate& d);

// The body of invoking a host delegate of the shape of R(A...): the arity, the arguments read as A..., the
// invocation, the result.
template <class Sig>
struct DelegateBody;
template <class R, class... A>
struct DelegateBody<R(A...)> {
    static int Invoke(lua_State* L, const lang::MulticastDelegate& d) {
        if (lua_gettop(L) - 1 != static_cast<int>(sizeof...(A))) {
            ThrowDelegateArgCount(L, d);
        }
        return [&]<std::size_t... I>(std::index_sequence<I...>) {
            std::tuple<typename Param<A>::Stored...> args{ReadBound<typename Param<A>::Stored>(
                L, 2 + int(I), [&] { return ConvertDelegateArgument(L, d, 2 + int(I), int(I)); })...};
            // The shape is R(A...)'s (the domain matched it): box as the typed delegate does, and invoke.
            const std::array<lang::Value, sizeof...(A)> boxed{
                lang::detail::Marshal<std::remove_cvref_t<A>>::Box(Param<A>::Pass(std::get<I>(args)))...};
            return CallAndPush<R>(L, [&] {
                if constexpr (std::is_void_v<R>) {
                    d.Invoke(boxed);
                } else {
                    return lang::detail::Marshal<R>::Unbox(d.Invoke(boxed));
                }
            });
        }
        (std::index_sequence_for<A...>{});
    }
};

// A bound body as the closure of its call site: upvalue 1 is the light userdata of the site's BoundCall.
template <BoundInvoke Body>
int BoundClosure(lua_State* L) {
    return Body(L, *static_cast<const BoundCall*>(lua_touserdata(L, lua_upvalueindex(1))));
}

}  // namespace detail

// A direct path for the method `Fn` (a pointer to a static or an instance member function; cast an
// overloaded one to the overload meant) registered under `name`.
template <auto Fn>
MethodBinding BindMethod(std::string name) {
    using Tr = detail::MemberTraits<decltype(Fn)>;
    MethodBinding b{std::move(name),
                    std::is_void_v<typename Tr::Class>,
                    {},
                    detail::ArgTraits<std::decay_t<typename Tr::Result>>::Name(),
                    &detail::BoundMethodOf<Fn>,
                    &detail::Lua<&detail::BoundClosure<&detail::BoundMethodOf<Fn>>>};
    [&]<class... A>(detail::ParamList<A...>) {
        b.parameters = {detail::Param<A>::Name()...};
    }(typename Tr::Params{});
    return b;
}

// A direct path for the constructor of T taking A... (std::make_shared).
template <class T, class... A>
MethodBinding BindConstructor() {
    return {".ctor",
            true,
            {detail::ArgTraits<std::decay_t<A>>::Name()...},
            {"", &typeid(T)},
            &detail::BoundConstructorOf<T, A...>,
            &detail::Lua<&detail::BoundClosure<&detail::BoundConstructorOf<T, A...>>>};
}

// Direct reader and writer for the instance field `Member` (a pointer to a data member) under `name`; a
// const field gets no writer.
template <auto Member>
FieldBinding BindField(std::string name) {
    FieldBinding f;
    f.name = std::move(name);
    f.push = &detail::PushFieldOf<Member>;
    if constexpr (!std::is_const_v<detail::FieldType<Member>>) {
        f.store = &detail::StoreFieldOf<Member>;
    }
    return f;
}

// Direct reader and writer for the static field `Variable` (a pointer to a variable with static
// storage); a const variable gets no writer.
template <auto Variable>
FieldBinding BindStaticField(std::string name) {
    FieldBinding f = BindField<Variable>(std::move(name));
    f.isStatic = true;
    return f;
}

// A direct reader for the instance property whose getter is `Get` (a const member function without
// parameters) under `name`; read-only.
template <auto Get>
FieldBinding BindProperty(std::string name) {
    FieldBinding f;
    f.name = std::move(name);
    f.push = &detail::PushPropertyOf<Get>;
    return f;
}

// The group of the delegate shape of Sig (a function type over the types delegates take): a direct path
// for invoking a host delegate of that shape from a script, its arguments read straight from the Lua
// stack as Sig's parameter types.
template <class Sig>
BindingGroup BindDelegate() {
    BindingGroup g;
    g.typeName = lang::ShapeOf<Sig>::Get()->ToString();
    g.invoke = &detail::DelegateBody<Sig>::Invoke;
    return g;
}

// The handler form of a reflected method, for those the direct form cannot take (generic methods): the
// member's own invoker over the argument stack, with the call's generic arguments. It goes through the
// redirection registry like any handler, so an earlier redirection of the method keeps it.
Redirection ReflectedHandler(const HostMethodInfo& method);

// A value record's copy (T's copy constructor) and default (T's default constructor) for
// BindingGroup::copyValue and defaultValue.
template <class T>
void BindValueRecord(BindingGroup& group) {
    group.copyValue = [](const lang::Value& v) -> lang::Value {
        Ref<T> r = v.GetObject<T>();
        return r ? lang::Value(std::make_shared<T>(*r)) : lang::Value();
    };
    group.defaultValue = [] { return lang::Value(std::make_shared<T>()); };
}

}  // namespace gh::vm
