// Host hash sets: HashSet<T>, distinct elements without order, shared by reference count. Scripts see
// one as "Collections.HashSet<T>" once the interpreter layer has registered it (vm::RegisterHashSetType).
// The elements are stored boxed (BoxedCollections.hpp) and hash and compare as Keys.hpp says; null is an
// element like any other. Never raises except on memory exhaustion.
#pragma once

#include <string>

#include "platform/lang/Dictionary.hpp"

namespace gh::lang {

template <class T>
class HashSet final : public BoxedSet {
    using Element = ElementTraits<T>;

  public:
    static std::string StaticTypeName() { return GenericName<T>("Collections.HashSet"); }

    HashSet() : BoxedSet(&FitOf<T>, &StaticTypeName) {}

    // Adds `value`; false when an equal element is present.
    bool Add(const T& value) { return AddBoxed(Element::Box(value)); }
    bool Contains(const T& value) const { return ContainsBoxed(Element::Box(value)); }
    // Removes the element equal to `value`; false when there is none.
    bool Remove(const T& value) { return RemoveBoxed(Element::Box(value)); }
};

}  // namespace gh::lang
