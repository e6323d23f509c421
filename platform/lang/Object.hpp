// Root object type of every host object that scripts or other hosts can hold.
// Host objects are owned by reference count (Ref<T> = std::shared_ptr<T>); whoever stores a Ref keeps
// the object alive. Interfaces (IEnumerator, IDisposable, ...) do not derive from Object: a class
// implements Object and its interfaces, and AsObject() recovers the object from an interface reference.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace gh::lang {

class Text;

template <class T>
using Ref = std::shared_ptr<T>;

class Object : public std::enable_shared_from_this<Object> {
  public:
    Object() = default;
    Object(const Object&) = default;
    Object& operator=(const Object&) = default;
    virtual ~Object() = default;

    // Text conversion; the default is the class's full name.
    virtual Text ToString() const;
    // Equality; the default is identity.
    virtual bool Equals(const Object& other) const { return this == &other; }
    // Hash code consistent with Equals; the default hashes the identity.
    virtual std::size_t GetHashCode() const { return std::hash<const void*>{}(this); }
    // Readable full name of the dynamic type ("gh::engine::SceneObject").
    std::string TypeName() const;
};

using ObjectRef = Ref<Object>;

// The Object behind an interface reference, or null when it is not one.
template <class T>
ObjectRef AsObject(const Ref<T>& p) {
    return std::dynamic_pointer_cast<Object>(p);
}

// Equality with nulls: two nulls are equal; otherwise Equals of the left one.
inline bool ObjectEquals(const ObjectRef& a, const ObjectRef& b) {
    if (!a || !b) {
        return a == b;
    }
    return a->Equals(*b);
}

}  // namespace gh::lang
