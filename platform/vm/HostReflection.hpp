// The process-wide registry of host classes that scripts can reach: each class registers its public
// constructors, methods (overloads included), fields and properties under its script-visible full name,
// one short declaration per member:
//
//     void RegisterTemporaryPrefs(vm::HostReflection& r) {
//         r.Register<TemporaryPrefs>("Main.TemporaryPrefs")
//             .Method("GetInt", &TemporaryPrefs::GetInt)
//             .Property("Count", &TemporaryPrefs::Count);
//     }
//
// A library that owns host classes provides such a registration function; whoever sets up the scripts
// calls it once with HostReflection::Global(). Entries are never removed, so a `const HostClass*` lives
// as long as the process.
//
// Declared types are type words (void bool int uint long ulong float double char string byte[] object
// script) or full names of registered classes and script types. C++ parameter types map to them as
// follows: bool, int32/uint32/int64/uint64, float, double, char16_t, enumerations over int32 ("int"),
// lang::Text, lang::Bytes, lang::Value and lang::ObjectRef ("object"), Ref<ScriptObject> ("script": any
// script instance, or null), Ref<T> (T's registered name, "object" while T is unregistered; T may be an
// interface, registered under its own name), lang::Delegate<Sig> (its shape, "void()"; a script function
// converts to it, and it reads back as the delegate), Ref<lang::Array<T>> ("<T's name>[]") and
// Ref<lang::List<T>> ("Collections.List<T's name>"); see Collections.hpp for registering those.
//
// Value records: a class registered with `.ValueRecord()` crosses between host and script as a copy, in
// both directions (arguments, results, field and property reads, delegate arguments and results), and nil
// given where one is declared arrives as a record holding the defaults. The host and a script thus never
// share one record; inside a script, assignment shares it as it shares any object.
//
// Overload rule: among the overloads with the call's argument count, the first one in registration order
// whose every parameter accepts its argument wins. Register the narrower overload first.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "platform/lang/Array.hpp"
#include "platform/lang/Delegate.hpp"
#include "platform/lang/List.hpp"
#include "platform/lang/Value.hpp"

namespace gh::vm {

class DomainType;
class ScriptObject;
using lang::Ref;

// A declared type: a type word or full name, or a C++ type whose registered name is looked up at use.
struct HostTypeName {
    std::string word;
    const std::type_info* cpp = nullptr;
};

// Calls a host member. `self` is null for statics and constructors; `genericArgs` are the generic method's
// type arguments (empty for ordinary methods).
using HostInvoker = std::function<lang::Value(const lang::ObjectRef& self, std::span<const lang::Value> args,
                                              std::span<const Ref<DomainType>> genericArgs)>;

struct HostMethodInfo {
    std::string name;  // ".ctor" for constructors
    bool isStatic = false;
    int genericParameterCount = 0;
    std::vector<HostTypeName> parameters;
    HostTypeName result{"void"};
    HostInvoker invoke;
};

// A field or property. A missing getter or setter makes it write-only or read-only.
struct HostMemberInfo {
    std::string name;
    HostTypeName type;
    bool isStatic = false;
    bool isField = false;
    std::function<lang::Value(const lang::ObjectRef& self)> get;
    std::function<void(const lang::ObjectRef& self, const lang::Value& value)> set;
};

class HostClass {
  public:
    const std::string& FullName() const noexcept { return fullName_; }
    // Full name of the host base class; empty for the root object type.
    const std::string& BaseName() const noexcept { return baseName_; }
    const std::vector<std::string>& Interfaces() const noexcept { return interfaces_; }
    const std::vector<HostMethodInfo>& Constructors() const noexcept { return constructors_; }
    // Public methods in registration order (statics included).
    const std::vector<HostMethodInfo>& Methods() const noexcept { return methods_; }
    const std::vector<HostMemberInfo>& Members() const noexcept { return members_; }
    // The field or property `name` of this class (not of its bases); null when it has none.
    const HostMemberInfo* FindMember(std::string_view name) const;
    // Whether `o` is an instance of this class's C++ type (false for classes without one, e.g. "int").
    bool IsInstance(const lang::Object& o) const { return isInstance_ && isInstance_(o); }
    const std::type_info* CppType() const noexcept { return cpp_; }

    // Whether the class is a value record (HostClassBuilder::ValueRecord).
    bool IsValueRecord() const noexcept { return static_cast<bool>(copyRecord_); }
    // A value record's copy of a boxed record (a new object; null for null) and its default record (a new
    // object holding the defaults). Empty for other classes. The forms of BindingGroup::copyValue and
    // defaultValue.
    const std::function<lang::Value(const lang::Value&)>& CopyRecord() const noexcept { return copyRecord_; }
    const std::function<lang::Value()>& DefaultRecord() const noexcept { return defaultRecord_; }

  private:
    friend class HostReflection;
    template <class T>
    friend class HostClassBuilder;
    std::string fullName_;
    std::string baseName_;
    std::vector<std::string> interfaces_;
    std::vector<HostMethodInfo> constructors_;
    std::vector<HostMethodInfo> methods_;
    std::vector<HostMemberInfo> members_;
    std::function<bool(const lang::Object&)> isInstance_;
    const std::type_info* cpp_ = nullptr;
    std::function<lang::Value(const lang::Value&)> copyRecord_;
    std::function<lang::Value()> defaultRecord_;
};

namespace detail {

template <class A>
struct ArgTraits;
#define GH_VM_ARG(Type, Word, Kind)                   \
    template <>                                       \
    struct ArgTraits<Type> {                          \
        static HostTypeName Name() { return {Word}; } \
    }
GH_VM_ARG(bool, "bool", 0);
GH_VM_ARG(std::int32_t, "int", 0);
GH_VM_ARG(std::uint32_t, "uint", 0);
GH_VM_ARG(std::int64_t, "long", 0);
GH_VM_ARG(std::uint64_t, "ulong", 0);
GH_VM_ARG(float, "float", 0);
GH_VM_ARG(double, "double", 0);
GH_VM_ARG(char16_t, "char", 0);
GH_VM_ARG(lang::Text, "string", 0);
GH_VM_ARG(lang::Bytes, "byte[]", 0);
GH_VM_ARG(lang::Value, "object", 0);
GH_VM_ARG(void, "void", 0);
#undef GH_VM_ARG
// Enumerations over a signed 32-bit integer cross as their int value.
template <class E>
requires lang::detail::IsIntEnum<E>
struct ArgTraits<E> {
    static HostTypeName Name() { return {"int"}; }
};
template <class T>
struct ArgTraits<Ref<T>> {
    static HostTypeName Name() {
        if constexpr (std::is_same_v<T, lang::Object>) {
            return {"object"};
        } else if constexpr (std::is_same_v<T, ScriptObject>) {
            return {"script"};
        } else {
            return {"", &typeid(T)};
        }
    }
};

// Arrays and lists of a type word are named by text; of a class, by their own C++ type (so the name
// follows the class's registered one).
template <class T>
struct ArgTraits<Ref<lang::Array<T>>> {
    static HostTypeName Name() {
        HostTypeName e = ArgTraits<T>::Name();
        return e.cpp ? HostTypeName{"", &typeid(lang::Array<T>)} : HostTypeName{e.word + "[]"};
    }
};
template <class T>
struct ArgTraits<Ref<lang::List<T>>> {
    static HostTypeName Name() {
        HostTypeName e = ArgTraits<T>::Name();
        return e.cpp ? HostTypeName{"", &typeid(lang::List<T>)}
                     : HostTypeName{"Collections.List<" + e.word + ">"};
    }
};

template <class Sig>
struct ArgTraits<lang::Delegate<Sig>> {
    static HostTypeName Name() { return {lang::Delegate<Sig>::GetShape()->ToString()}; }
};
template <class T>
struct IsDelegate : std::false_type {};
template <class Sig>
struct IsDelegate<lang::Delegate<Sig>> : std::true_type {};

// Unboxing with numeric widening and range checks; raises InvalidCastError or ArgumentError.
std::int64_t ToInt64(const lang::Value& v);
std::uint64_t ToUInt64(const lang::Value& v);
double ToDouble(const lang::Value& v);

// Unboxes an argument as the declared parameter type; a reference parameter gets its value by copy
// (the caller binds it for the call's duration).
template <class A>
std::decay_t<A> FromValue(const lang::Value& v) {
    using D = std::decay_t<A>;
    if constexpr (std::is_same_v<D, lang::Value>) {
        return v;
    } else if constexpr (std::is_same_v<D, bool>) {
        return v.Get<bool>();
    } else if constexpr (std::is_same_v<D, char16_t>) {
        return static_cast<char16_t>(ToUInt64(v));
    } else if constexpr (std::is_enum_v<D>) {
        return static_cast<D>(static_cast<std::int32_t>(ToInt64(v)));
    } else if constexpr (std::is_integral_v<D> && std::is_signed_v<D>) {
        return static_cast<D>(ToInt64(v));
    } else if constexpr (std::is_integral_v<D>) {
        return static_cast<D>(ToUInt64(v));
    } else if constexpr (std::is_floating_point_v<D>) {
        return static_cast<D>(ToDouble(v));
    } else if constexpr (std::is_same_v<D, lang::Text> || std::is_same_v<D, lang::Bytes>) {
        return v.Get<D>();
    } else if constexpr (IsDelegate<D>::value) {
        return D::From(lang::MulticastDelegate::FromObject(v.Get<lang::ObjectRef>()));
    } else {
        using T = typename D::element_type;
        return v.GetObject<T>();
    }
}

// Boxes a result or a member's value; a delegate crosses as its multicast object (null for null), which
// FromValue unboxes.
template <class V>
lang::Value ToBoxed(const V& v) {
    if constexpr (IsDelegate<V>::value) {
        return lang::Value(v.Erased().ToObject());
    } else if constexpr (std::is_enum_v<V>) {
        return lang::Value(static_cast<std::int32_t>(v));
    } else {
        return lang::Value(v);
    }
}

template <class R, class Call>
lang::Value Boxed(Call&& call) {
    if constexpr (std::is_void_v<R>) {
        call();
        return {};
    } else {
        return ToBoxed(call());
    }
}

template <class... A, std::size_t... I, class F>
lang::Value Apply(F&& f, [[maybe_unused]] std::span<const lang::Value> args, std::index_sequence<I...>) {
    return f(FromValue<A>(args[I])...);
}

void CheckArgCount(std::span<const lang::Value> args, std::size_t expected, const std::string& member);

}  // namespace detail

// Fluent registration of one class's members. Returned by HostReflection::Register; each call adds one
// member and returns the builder.
template <class T>
class HostClassBuilder {
  public:
    explicit HostClassBuilder(HostClass& c) : c_(c) {}

    HostClassBuilder& Implements(std::string interfaceName) {
        c_.interfaces_.push_back(std::move(interfaceName));
        return *this;
    }
    // Marks T as a value record (see the top of this file): T's copy constructor makes the copies, its
    // default constructor the defaults. Also registers the argument-less constructor, so scripts can make
    // a record without values.
    HostClassBuilder& ValueRecord() requires std::is_copy_constructible_v<T> &&
        std::is_default_constructible_v<T> {
        c_.copyRecord_ = [](const lang::Value& v) -> lang::Value {
            Ref<T> r = v.GetObject<T>();
            return r ? lang::Value(std::make_shared<T>(*r)) : lang::Value();
        };
        c_.defaultRecord_ = [] { return lang::Value(std::make_shared<T>()); };
        return Constructor<>();
    }
    // Public constructor taking A...: makes a Ref<T> through std::make_shared.
    template <class... A>
    HostClassBuilder& Constructor() {
        HostMethodInfo m{".ctor",          true, 0, {detail::ArgTraits<std::decay_t<A>>::Name()...},
                         {"", &typeid(T)}, {}};
        std::string what = c_.fullName_;
        m.invoke = [what](const lang::ObjectRef&, std::span<const lang::Value> args,
                          std::span<const Ref<DomainType>>) -> lang::Value {
            detail::CheckArgCount(args, sizeof...(A), what);
            return detail::Apply<A...>([](auto&&... a) { return lang::Value(std::make_shared<T>(a...)); },
                                       args, std::index_sequence_for<A...>{});
        };
        c_.constructors_.push_back(std::move(m));
        return *this;
    }
    // A constructor whose invoker converts the arguments itself (`make` is called with null `self` and
    // must give the new object).
    HostClassBuilder& CustomConstructor(std::vector<HostTypeName> params, HostInvoker make) {
        c_.constructors_.push_back({".ctor", true, 0, std::move(params), {"", &typeid(T)}, std::move(make)});
        return *this;
    }
    // Static method.
    template <class R, class... A>
    HostClassBuilder& Method(std::string name, R (*fn)(A...)) {
        HostMethodInfo m{name,
                         true,
                         0,
                         {detail::ArgTraits<std::decay_t<A>>::Name()...},
                         detail::ArgTraits<std::decay_t<R>>::Name(),
                         {}};
        std::string what = c_.fullName_ + "." + name;
        m.invoke = [fn, what](const lang::ObjectRef&, std::span<const lang::Value> args,
                              std::span<const Ref<DomainType>>) -> lang::Value {
            detail::CheckArgCount(args, sizeof...(A), what);
            return detail::Apply<A...>(
                [fn](auto&&... a) { return detail::Boxed<R>([&] { return fn(a...); }); }, args,
                std::index_sequence_for<A...>{});
        };
        c_.methods_.push_back(std::move(m));
        return *this;
    }
    // Instance method (const or not).
    template <class R, class C, class... A>
    HostClassBuilder& Method(std::string name, R (C::*fn)(A...)) {
        return Instance<R, A...>(std::move(name), [fn](T& self, auto&&... a) { return (self.*fn)(a...); });
    }
    template <class R, class C, class... A>
    HostClassBuilder& Method(std::string name, R (C::*fn)(A...) const) {
        return Instance<R, A...>(std::move(name), [fn](T& self, auto&&... a) { return (self.*fn)(a...); });
    }
    // A method whose arguments the invoker handles itself: generic methods (`genericCount` type arguments
    // reach the invoker) and hand-written paths.
    HostClassBuilder& Custom(std::string name, bool isStatic, int genericCount,
                             std::vector<HostTypeName> params, HostTypeName result, HostInvoker invoke) {
        c_.methods_.push_back({std::move(name), isStatic, genericCount, std::move(params), std::move(result),
                               std::move(invoke)});
        return *this;
    }
    // Instance field; a delegate-typed field reads as its delegate and takes a script function.
    template <class F, class C>
    HostClassBuilder& Field(std::string name, F C::*field) {
        HostMemberInfo m{name, detail::ArgTraits<std::decay_t<F>>::Name(), false, true, {}, {}};
        m.get = [field](const lang::ObjectRef& self) { return detail::ToBoxed(Self(self).*field); };
        m.set = [field](const lang::ObjectRef& self, const lang::Value& v) {
            Self(self).*field = detail::FromValue<F>(v);
        };
        c_.members_.push_back(std::move(m));
        return *this;
    }
    // Static field (a variable with static storage).
    template <class F>
    HostClassBuilder& StaticField(std::string name, F* variable) {
        HostMemberInfo m{name, detail::ArgTraits<std::decay_t<F>>::Name(), true, true, {}, {}};
        m.get = [variable](const lang::ObjectRef&) { return detail::ToBoxed(*variable); };
        if constexpr (!std::is_const_v<F>) {
            m.set = [variable](const lang::ObjectRef&, const lang::Value& v) {
                *variable = detail::FromValue<F>(v);
            };
        }
        c_.members_.push_back(std::move(m));
        return *this;
    }
    // Static property from a getter and an optional setter.
    template <class F, class S = F>
    HostClassBuilder& StaticProperty(std::string name, F (*get)(), void (*set)(S) = nullptr) {
        HostMemberInfo m{name, detail::ArgTraits<std::decay_t<F>>::Name(), true, false, {}, {}};
        m.get = [get](const lang::ObjectRef&) { return detail::ToBoxed(get()); };
        if (set) {
            m.set = [set](const lang::ObjectRef&, const lang::Value& v) { set(detail::FromValue<S>(v)); };
        }
        c_.members_.push_back(std::move(m));
        return *this;
    }
    // Instance property from a const getter and an optional setter.
    // The setter may take the value in another form than the getter gives it (const T& against T).
    template <class F, class C, class S = F>
    HostClassBuilder& Property(std::string name, F (C::*get)() const, void (C::*set)(S) = nullptr) {
        HostMemberInfo m{name, detail::ArgTraits<std::decay_t<F>>::Name(), false, false, {}, {}};
        m.get = [get](const lang::ObjectRef& self) { return detail::ToBoxed((Self(self).*get)()); };
        if (set) {
            m.set = [set](const lang::ObjectRef& self, const lang::Value& v) {
                (Self(self).*set)(detail::FromValue<S>(v));
            };
        }
        c_.members_.push_back(std::move(m));
        return *this;
    }

  private:
    static T& Self(const lang::ObjectRef& self) {
        T* p = dynamic_cast<T*>(self.get());
        if (!p) {
            throw lang::NullReferenceError("Failed to reach member: the instance is null or not a '" +
                                           std::string(typeid(T).name()) + "'.");
        }
        return *p;
    }
    template <class R, class... A, class F>
    HostClassBuilder& Instance(std::string name, F call) {
        HostMethodInfo m{name,
                         false,
                         0,
                         {detail::ArgTraits<std::decay_t<A>>::Name()...},
                         detail::ArgTraits<std::decay_t<R>>::Name(),
                         {}};
        std::string what = c_.fullName_ + "." + name;
        m.invoke = [call, what](const lang::ObjectRef& self, std::span<const lang::Value> args,
                                std::span<const Ref<DomainType>>) -> lang::Value {
            detail::CheckArgCount(args, sizeof...(A), what);
            T& obj = Self(self);
            return detail::Apply<A...>(
                [&](auto&&... a) { return detail::Boxed<R>([&] { return call(obj, a...); }); }, args,
                std::index_sequence_for<A...>{});
        };
        c_.methods_.push_back(std::move(m));
        return *this;
    }

    HostClass& c_;
};

class HostReflection {
  public:
    // The process-wide registry (holds the built-in type words and "object" from the start).
    static HostReflection& Global();

    // Adds class T under `fullName`, derived from the host class `baseName` ("object" for the root; empty
    // only for the root itself). Raises InvalidOperationError when the name is taken.
    template <class T>
    HostClassBuilder<T> Register(std::string fullName, std::string baseName = "object") {
        HostClass& c = Add(std::move(fullName), std::move(baseName), &typeid(T),
                           [](const lang::Object& o) { return dynamic_cast<const T*>(&o) != nullptr; });
        return HostClassBuilder<T>(c);
    }
    // Whether `fullName` is registered.
    bool Contains(std::string_view fullName) const { return Find(fullName) != nullptr; }
    // The class registered under `fullName`; null when none is.
    const HostClass* Find(std::string_view fullName) const;
    // The class registered for C++ type `t`; null when none is.
    const HostClass* Find(const std::type_info& t) const;
    // The most derived registered class that `o` is an instance of ("object" when none is).
    const HostClass* ClassOf(const lang::Object& o) const;
    // The full name a declared type stands for.
    const std::string& NameOf(const HostTypeName& t) const;

    // Adds a class without a C++ type check. Raises InvalidOperationError when the name is taken.
    HostClass& Add(std::string fullName, std::string baseName, const std::type_info* cpp,
                   std::function<bool(const lang::Object&)> isInstance);

  private:
    HostReflection();
    int Depth(const HostClass& c) const;

    mutable std::recursive_mutex mutex_;
    std::vector<std::unique_ptr<HostClass>> classes_;
    std::unordered_map<std::string, HostClass*> byName_;
    std::unordered_map<std::type_index, HostClass*> byType_;
    mutable std::unordered_map<std::type_index, const HostClass*> classOfCache_;
};

// Registers the language library's script-visible types (iterators, disposables, asynchronous methods
// and result-less tasks; docs/scripting.md lists them) into `r`. Call it once per registry: raises
// InvalidOperationError when one of the names is taken.
void RegisterLanguageTypes(HostReflection& r);

// Registers the arrays and lists that the host's scripts use (see Collections.hpp, which also lists and
// registers others).
void RegisterCollectionTypes();

}  // namespace gh::vm
