// Host arrays and lists for scripts: the registration of their instantiations and the process-wide table
// of the instantiations registered so far. Scripts reach only registered instantiations, so whoever sets
// up the scripts registers, ahead of time, every lang::Array<T> and lang::List<T> that scripts make or
// receive:
//
//     vm::RegisterArrayType<Ref<engine::SceneObject>>();   // "Engine.SceneObject[]"
//     vm::RegisterListType<lang::Text>();                  // "Collections.List<string>"
//
// An array type "<element>[]" has a constructor taking the length and the property `Length`; a list type
// "Collections.List<element>" has constructors () and (capacity), `Count`, `Add`, `Clear`, `Contains`,
// `Remove` and `RemoveAt`. Integer keys index both from 0 (the interpreter layer's host objects read and
// write elements through lang::Sequence, converting written values to the element type), and `#` gives
// an array's length.
//
// Entries are never removed: a `const CollectionType*` and its texts live as long as the process.
#pragma once

#include <string>
#include <typeinfo>
#include <vector>

#include "platform/vm/HostReflection.hpp"

namespace gh::vm {

// One registered instantiation.
struct CollectionType {
    std::string fullName;     // "int[]", "Collections.List<int>"
    std::string elementName;  // "int"
    bool isList = false;
    const std::type_info* cpp = nullptr;  // typeid(lang::Array<T>) or typeid(lang::List<T>)
    const HostClass* cls = nullptr;       // its class in HostReflection::Global()
};

namespace detail {

using DefineCollection = void (*)(HostReflection& r, const CollectionType& type);
// Registers the instantiation `cpp` once: names it from `element`, registers its class through `define`
// and files it. Raises InvalidOperationError when the element is a class that is not registered, or when
// the name is taken by another class.
const CollectionType& AddCollectionType(const std::type_info& cpp, const HostTypeName& element, bool isList,
                                        DefineCollection define);

// Records the element class's registered name for lang's element names (classes without kTypeName).
template <class T>
void RecordElementName([[maybe_unused]] const CollectionType& type) {
    if constexpr (lang::detail::IsRef<T>::value) {
        lang::RecordElementClassName<typename T::element_type>(&type.elementName);
    }
}

}  // namespace detail

// Registers lang::Array<T> as "<T's name>[]" with HostReflection::Global() and files it; a second call
// returns the first one's class. T is an element type of lang::ElementTraits; a class element must be
// registered before. Raises InvalidOperationError as detail::AddCollectionType says.
template <class T>
const HostClass& RegisterArrayType() {
    using A = lang::Array<T>;
    return *detail::AddCollectionType(typeid(A), detail::ArgTraits<T>::Name(), false,
                                      [](HostReflection& r, const CollectionType& type) {
                                          r.Register<A>(type.fullName)
                                              .template Constructor<std::int32_t>()
                                              .Property("Length", &A::Length);
                                          detail::RecordElementName<T>(type);
                                      })
                .cls;
}

// Registers lang::List<T> as "Collections.List<T's name>", as RegisterArrayType does.
template <class T>
const HostClass& RegisterListType() {
    using L = lang::List<T>;
    return *detail::AddCollectionType(typeid(L), detail::ArgTraits<T>::Name(), true,
                                      [](HostReflection& r, const CollectionType& type) {
                                          r.Register<L>(type.fullName)
                                              .template Constructor<>()
                                              .template Constructor<std::int32_t>()
                                              .Property("Count", &L::Count)
                                              .Method("Add", &L::Add)
                                              .Method("Clear", &L::Clear)
                                              .Method("Contains", &L::Contains)
                                              .Method("Remove", &L::Remove)
                                              .Method("RemoveAt", &L::RemoveAt);
                                          detail::RecordElementName<T>(type);
                                      })
                .cls;
}

// RegisterCollectionTypes (declared in HostReflection.hpp) registers object[], int[], string[],
// Collections.List<object>, Collections.List<int> and Collections.List<string>; idempotent.

// The instantiations registered so far, in registration order.
std::vector<const CollectionType*> CollectionTypes();
// The instantiation registered as `cls`; null when `cls` is no array or list.
const CollectionType* FindCollectionType(const HostClass& cls);

}  // namespace gh::vm
