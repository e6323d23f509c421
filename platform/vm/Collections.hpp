// Host containers and tuples for scripts: the registration of their instantiations and the process-wide
// table of the instantiations registered so far. Scripts reach only registered instantiations, so whoever
// sets up the scripts registers, ahead of time, every instance that scripts make or receive:
//
//     vm::RegisterArrayType<Ref<engine::SceneObject>>();      // "Engine.SceneObject[]"
//     vm::RegisterListType<lang::Text>();                     // "Collections.List<string>"
//     vm::RegisterDictionaryType<std::int32_t, lang::Value>(); // "Collections.Dictionary<int,object>"
//
// Full names: "<element>[]", "Collections.List<T>", "Collections.Dictionary<K,V>",
// "Collections.SortedDictionary<K,V>", "Collections.HashSet<T>", "Lang.Tuple<T1,T2,T3>",
// "Collections.Concurrent.ConcurrentQueue<T>", "Collections.Concurrent.ConcurrentDictionary<K,V>", the
// type arguments by their full names, without spaces. Members (docs/scripting.md lists them):
// - arrays: constructor (length), `Length`; lists: constructors () and (capacity), `Count`, `Add`,
//   `Clear`, `Contains`, `Remove`, `RemoveAt`, `GetEnumerator`. Integer keys index both from 0 (the
//   interpreter layer's host objects read and write elements through lang::Sequence, converting written
//   values to the element type), and `#` gives an array's length;
// - dictionaries and sorted dictionaries: (), `Count`, `Add`, `get_Item`, `set_Item`, `ContainsKey`,
//   `Remove`, `Clear`, `GetEnumerator` (entries as "Collections.KeyValuePair");
// - hash sets: (), `Count`, `Add`, `Contains`, `Remove`, `Clear`, `GetEnumerator`;
// - tuples: the constructor taking the items, `Item1`..`Item3`;
// - concurrent queues: (), `Count`, `IsEmpty`, `Enqueue`, `TryDequeue` and `TryPeek` (the element, or
//   nil when empty), `Clear`, `GetEnumerator`;
// - concurrent dictionaries: (), `Count`, `IsEmpty`, `TryAdd`, `get_Item`, `set_Item`, `ContainsKey`,
//   `TryRemove`, `Clear`, `GetEnumerator`.
// The kinds other than arrays and lists hold boxed values (lang/BoxedCollections.hpp): an instantiation
// adds only its class and constructor, its members are shared by its kind, so the table stays cheap to
// compile however many instances it holds. A tuple used as a type argument is registered with the
// instance that names it. An enumeration over a
// 32-bit integer is named by lang::HostTypeName<E> and crosses as its int value.
//
// Entries are never removed: a `const CollectionType*` and its texts live as long as the process.
#pragma once

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "platform/lang/BoxedCollections.hpp"
#include "platform/lang/Concurrent.hpp"
#include "platform/lang/Dictionary.hpp"
#include "platform/lang/HashSet.hpp"
#include "platform/lang/Tuple.hpp"
#include "platform/vm/HostReflection.hpp"

namespace gh::vm {

enum class CollectionKind {
    Array,
    List,
    Dictionary,
    SortedDictionary,
    HashSet,
    Tuple,
    ConcurrentQueue,
    ConcurrentDictionary
};

// One registered instantiation.
struct CollectionType {
    std::string fullName;                    // "int[]", "Collections.Dictionary<int,long>"
    std::string elementName;                 // the first type argument's full name: "int", "IntEnum"
    std::string elementType;                 // the declared type it converts as: "int" for an enumeration
    std::vector<std::string> arguments;      // every type argument's full name, in order
    std::vector<std::string> argumentTypes;  // and the declared type each converts as
    CollectionKind kind = CollectionKind::Array;
    bool isList = false;
    const std::type_info* cpp = nullptr;  // typeid(lang::Array<T>), typeid(lang::Dictionary<K, V>), ...
    const HostClass* cls = nullptr;       // its class in HostReflection::Global()
};

// A type argument: its full name and the declared type its values convert as.
struct TypeArgument {
    std::string name;
    std::string type;
};

namespace detail {

using DefineCollection = void (*)(HostReflection& r, const CollectionType& type);
// Registers the instantiation `cpp` once: names it from `kind` and `arguments`, registers its class
// through `define` and files it. Raises InvalidOperationError when the name is taken by another class.
// The type arguments are given as functions that name them (ArgumentOf<T>), called once.
using NameArgument = TypeArgument (*)();
const CollectionType& AddCollectionType(const std::type_info& cpp, CollectionKind kind,
                                        std::initializer_list<NameArgument> arguments,
                                        DefineCollection define);

template <class T>
struct IsTupleRef : std::false_type {};
template <class... T>
struct IsTupleRef<Ref<lang::Tuple<T...>>> : std::true_type {};

template <class... T>
const HostClass& RegisterTuple();

// The type argument T, registering it first when it is a tuple. Raises InvalidOperationError for a class
// that is neither registered nor named by its own C++ type.
template <class T>
TypeArgument ArgumentOf() {
    if constexpr (IsTupleRef<T>::value) {
        []<class... I>(std::type_identity<lang::Tuple<I...>>) {
            RegisterTuple<I...>();
        }(std::type_identity<typename T::element_type>{});
    }
    HostReflection& r = HostReflection::Global();
    HostTypeName declared = ArgTraits<T>::Name();
    std::string type = r.NameOf(declared);
    if constexpr (std::is_enum_v<T>) {
        return {std::string(lang::HostTypeName<T>::value), type};
    } else {
        if (declared.cpp && !r.Find(*declared.cpp)) {
            std::string own = lang::ElementTraits<T>::Name();
            if (own.empty()) {
                throw lang::InvalidOperationError(std::string("Failed to register an instance over '") +
                                                  declared.cpp->name() + "': the class is not registered.");
            }
            return {own, type};
        }
        return {type, type};
    }
}

// Records the element class's registered name for lang's element names (classes without kTypeName).
template <class T>
void RecordElementName([[maybe_unused]] const CollectionType& type) {
    if constexpr (lang::detail::IsRef<T>::value) {
        lang::RecordElementClassName<typename T::element_type>(&type.elementName);
    }
}

// Registers "Collections.KeyValuePair" (Key, Value) once.
void RegisterKeyValuePair();

// Whether `o` is exactly a C (the instantiations are final classes).
template <class C>
bool IsExactly(const lang::Object& o) {
    return typeid(o) == typeid(C);
}

// The members of a kind, the same for all its instantiations (they work on the lang::Boxed… faces),
// added to `cls` with the declared types of `type`'s arguments.
void AddDictionaryMembers(HostClass& cls, const CollectionType& type);
void AddHashSetMembers(HostClass& cls, const CollectionType& type);
void AddQueueMembers(HostClass& cls, const CollectionType& type);
void AddTupleMembers(HostClass& cls, const CollectionType& type);

// A new C made from the arguments converted to A...; the argument count is checked before.
using MakeInstance = lang::ObjectRef (*)(std::span<const lang::Value> args);
template <class C, class... A, std::size_t... I>
lang::ObjectRef MakeFrom([[maybe_unused]] std::span<const lang::Value> args, std::index_sequence<I...>) {
    return std::make_shared<C>(FromValue<A>(args[I])...);
}
template <class C, class... A>
lang::ObjectRef Make(std::span<const lang::Value> args) {
    return MakeFrom<C, A...>(args, std::index_sequence_for<A...>{});
}
// Adds the class `type` of C++ type `cpp` with the constructor `make` taking `params`.
HostClass& AddInstanceClass(HostReflection& r, const CollectionType& type, const std::type_info& cpp,
                            bool (*isInstance)(const lang::Object&), std::vector<HostTypeName> params,
                            MakeInstance make);

// Registers the class of C with its constructor taking A..., then the members of its kind.
template <class C, class... A>
void DefineInstance(HostReflection& r, const CollectionType& type) {
    HostClass& cls =
        AddInstanceClass(r, type, typeid(C), &IsExactly<C>, {ArgTraits<A>::Name()...}, &Make<C, A...>);
    if constexpr (std::is_base_of_v<lang::BoxedDictionary, C>) {
        AddDictionaryMembers(cls, type);
    } else if constexpr (std::is_base_of_v<lang::BoxedSet, C>) {
        AddHashSetMembers(cls, type);
    } else if constexpr (std::is_base_of_v<lang::BoxedQueue, C>) {
        AddQueueMembers(cls, type);
    } else {
        AddTupleMembers(cls, type);
    }
}

template <class... T>
const HostClass& RegisterTuple() {
    using Tu = lang::Tuple<T...>;
    return *AddCollectionType(typeid(Tu), CollectionKind::Tuple, {&ArgumentOf<T>...},
                              &DefineInstance<Tu, T...>)
                .cls;
}

}  // namespace detail

// Registers lang::Array<T> as "<T's name>[]" with HostReflection::Global() and files it; a second call
// returns the first one's class. T is an element type of lang::ElementTraits; a class element must be
// registered before. Raises InvalidOperationError as detail::AddCollectionType and ArgumentOf say. The
// other Register…Type functions below do the same for their kinds.
template <class T>
const HostClass& RegisterArrayType() {
    using A = lang::Array<T>;
    return *detail::AddCollectionType(typeid(A), CollectionKind::Array, {&detail::ArgumentOf<T>},
                                      [](HostReflection& r, const CollectionType& type) {
                                          r.Register<A>(type.fullName)
                                              .template Constructor<std::int32_t>()
                                              .Property("Length", &A::Length);
                                          detail::RecordElementName<T>(type);
                                      })
                .cls;
}

template <class T>
const HostClass& RegisterListType() {
    using L = lang::List<T>;
    return *detail::AddCollectionType(typeid(L), CollectionKind::List, {&detail::ArgumentOf<T>},
                                      [](HostReflection& r, const CollectionType& type) {
                                          r.Register<L>(type.fullName)
                                              .template Constructor<>()
                                              .template Constructor<std::int32_t>()
                                              .Property("Count", &L::Count)
                                              .Method("Add", &L::Add)
                                              .Method("Clear", &L::Clear)
                                              .Method("Contains", &L::Contains)
                                              .Method("Remove", &L::Remove)
                                              .Method("RemoveAt", &L::RemoveAt)
                                              .Method("GetEnumerator", &L::GetEnumerator);
                                          detail::RecordElementName<T>(type);
                                      })
                .cls;
}

template <class K, class V>
const HostClass& RegisterDictionaryType() {
    using D = lang::Dictionary<K, V>;
    return *detail::AddCollectionType(typeid(D), CollectionKind::Dictionary,
                                      {&detail::ArgumentOf<K>, &detail::ArgumentOf<V>},
                                      &detail::DefineInstance<D>)
                .cls;
}

template <class K, class V>
const HostClass& RegisterSortedDictionaryType() {
    using D = lang::SortedDictionary<K, V>;
    return *detail::AddCollectionType(typeid(D), CollectionKind::SortedDictionary,
                                      {&detail::ArgumentOf<K>, &detail::ArgumentOf<V>},
                                      &detail::DefineInstance<D>)
                .cls;
}

template <class T>
const HostClass& RegisterHashSetType() {
    using S = lang::HashSet<T>;
    return *detail::AddCollectionType(typeid(S), CollectionKind::HashSet, {&detail::ArgumentOf<T>},
                                      &detail::DefineInstance<S>)
                .cls;
}

template <class... T>
const HostClass& RegisterTupleType() {
    return detail::RegisterTuple<T...>();
}

template <class T>
const HostClass& RegisterConcurrentQueueType() {
    using Q = lang::ConcurrentQueue<T>;
    return *detail::AddCollectionType(typeid(Q), CollectionKind::ConcurrentQueue, {&detail::ArgumentOf<T>},
                                      &detail::DefineInstance<Q>)
                .cls;
}

template <class K, class V>
const HostClass& RegisterConcurrentDictionaryType() {
    using D = lang::ConcurrentDictionary<K, V>;
    return *detail::AddCollectionType(typeid(D), CollectionKind::ConcurrentDictionary,
                                      {&detail::ArgumentOf<K>, &detail::ArgumentOf<V>},
                                      &detail::DefineInstance<D>)
                .cls;
}

namespace detail {
template <class C>
struct InstanceRegistrar;
template <class T>
struct InstanceRegistrar<lang::Array<T>> {
    static const HostClass& Register() { return RegisterArrayType<T>(); }
};
template <class T>
struct InstanceRegistrar<lang::List<T>> {
    static const HostClass& Register() { return RegisterListType<T>(); }
};
template <class K, class V>
struct InstanceRegistrar<lang::Dictionary<K, V>> {
    static const HostClass& Register() { return RegisterDictionaryType<K, V>(); }
};
template <class K, class V>
struct InstanceRegistrar<lang::SortedDictionary<K, V>> {
    static const HostClass& Register() { return RegisterSortedDictionaryType<K, V>(); }
};
template <class T>
struct InstanceRegistrar<lang::HashSet<T>> {
    static const HostClass& Register() { return RegisterHashSetType<T>(); }
};
template <class... T>
struct InstanceRegistrar<lang::Tuple<T...>> {
    static const HostClass& Register() { return RegisterTupleType<T...>(); }
};
template <class T>
struct InstanceRegistrar<lang::ConcurrentQueue<T>> {
    static const HostClass& Register() { return RegisterConcurrentQueueType<T>(); }
};
template <class K, class V>
struct InstanceRegistrar<lang::ConcurrentDictionary<K, V>> {
    static const HostClass& Register() { return RegisterConcurrentDictionaryType<K, V>(); }
};
}  // namespace detail

// Registers the instance C (lang::Dictionary<int, long>, lang::Tuple<int>, ...) through the
// Register…Type function of its kind.
template <class C>
const HostClass& RegisterInstanceType() {
    return detail::InstanceRegistrar<C>::Register();
}

// RegisterCollectionTypes (declared in HostReflection.hpp) registers object[], int[], string[],
// Collections.List<object>, Collections.List<int>, Collections.List<string> and
// "Collections.KeyValuePair", the entry that dictionaries' iterators give; idempotent.

// The arrays and lists registered so far, in registration order.
std::vector<const CollectionType*> CollectionTypes();
// The array or list registered as `cls`; null when `cls` is no array or list.
const CollectionType* FindCollectionType(const HostClass& cls);
// Every instantiation registered so far (arrays, lists and the other kinds), in registration order.
std::vector<const CollectionType*> Instantiations();
// The instantiation registered as `fullName`; null when there is none.
const CollectionType* FindInstantiation(std::string_view fullName);
// Whether `fullName` is the name of an instance of a generic kind ("<...>" or "[]").
bool IsInstanceName(std::string_view fullName);

// A new object of the instantiation `fullName`, made by its constructor taking args.size() arguments.
// Raises InvalidOperationError naming the instantiation when it is not registered or has no such
// constructor, and what the constructor raises.
lang::ObjectRef CreateInstance(std::string_view fullName, std::span<const lang::Value> args = {});

// Calls `visit.template operator()<X, Y>()` for each ordered pair of two different types of T..., by
// position of X, then of Y; ForEachTriple likewise for triples of three different types.
template <class... T>
struct TypeList {};

namespace detail {
template <class X, class... T, class Visit>
void PairsFrom(Visit& visit) {
    (
        [&]<class Y>(std::type_identity<Y>) {
            if constexpr (!std::is_same_v<X, Y>) {
                visit.template operator()<X, Y>();
            }
        }(std::type_identity<T>{}),
        ...);
}
template <class X, class Y, class... T, class Visit>
void TriplesFrom(Visit& visit) {
    if constexpr (!std::is_same_v<X, Y>) {
        (
            [&]<class Z>(std::type_identity<Z>) {
                if constexpr (!std::is_same_v<X, Z> && !std::is_same_v<Y, Z>) {
                    visit.template operator()<X, Y, Z>();
                }
            }(std::type_identity<T>{}),
            ...);
    }
}
template <class X, class... T, class Visit>
void TriplesWith(Visit& visit) {
    (TriplesFrom<X, T, T...>(visit), ...);
}
}  // namespace detail

template <class... T, class Visit>
void ForEachType(TypeList<T...>, Visit&& visit) {
    (visit.template operator()<T>(), ...);
}
template <class... T, class Visit>
void ForEachPair(TypeList<T...>, Visit&& visit) {
    (detail::PairsFrom<T, T...>(visit), ...);
}
template <class... T, class Visit>
void ForEachTriple(TypeList<T...>, Visit&& visit) {
    (detail::TriplesWith<T, T...>(visit), ...);
}

}  // namespace gh::vm
