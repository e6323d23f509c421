// The element-type-free face of host arrays and lists (lang::Array<T>, lang::List<T>): length, boxed
// element reads and writes, and the script-visible names. The interpreter layer indexes every array and
// list through it; host code uses the typed classes.
//
// Element names: the type word for built-in elements ("int", "string", "object", ...), a class's
// `kTypeName` where it declares one, else the name the interpreter layer recorded for the class when it
// registered a collection of it (ElementClassName; empty before that).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/lang/Error.hpp"
#include "platform/lang/Shape.hpp"
#include "platform/lang/Value.hpp"

namespace gh::lang {

class Sequence : public Object {
  public:
    // The array's Length or the list's Count.
    virtual std::int32_t Size() const noexcept = 0;
    // Element `i`, boxed. Raises IndexOutOfRangeError outside 0..Size()-1.
    virtual Value GetAt(std::int64_t i) const = 0;
    // Writes element `i` from a value boxed as the element type (a null value for texts and objects).
    // Raises IndexOutOfRangeError outside 0..Size()-1, InvalidCastError for a value of another type.
    virtual void SetAt(std::int64_t i, const Value& v) = 0;
    // The element's script-visible full name ("int", "Engine.SceneObject").
    virtual std::string ElementTypeName() const = 0;
    // The collection's script-visible full name ("int[]", "Collections.List<int>").
    virtual std::string FullName() const = 0;
    Text ToString() const override { return Text(FullName()); }

    // Raises IndexOutOfRangeError ("Failed to <operation> element <i> of '<name>': ...") unless `i` is
    // inside 0..Size()-1.
    void CheckIndex(std::int64_t i, const char* operation) const {
        std::int32_t n = Size();
        if (i < 0 || i >= n) {
            throw IndexOutOfRangeError(
                "Failed to " + std::string(operation) + " element " + std::to_string(i) + " of '" +
                FullName() + "': " +
                (n == 0 ? std::string("it is empty") : "the index is outside 0.." + std::to_string(n - 1)) +
                ".");
        }
    }
};

namespace detail {

template <class T>
struct IsRef : std::false_type {};
template <class T>
struct IsRef<Ref<T>> : std::true_type {};

// The recorded script-visible name of class C (see the file comment); null before it is recorded.
template <class C>
inline std::atomic<const std::string*> gElementClassName{nullptr};

// Enumerations whose underlying type is a signed 32-bit integer.
template <class T>
constexpr bool IsIntEnum = [] {
    if constexpr (std::is_enum_v<T>) {
        return std::is_same_v<std::underlying_type_t<T>, std::int32_t>;
    } else {
        return false;
    }
}();

}  // namespace detail

// Element types: bool, the 32- and 64-bit integers, float, double, Text, Bytes, Value ("object": any
// boxed value), Ref<C> of a host class, and enumerations over a signed 32-bit integer (boxed as their
// int value, named by HostTypeName<E>). Object elements are lang::Value, so Ref<Object> is not one.
template <class T>
struct ElementTraits {
    static_assert(!std::is_same_v<T, ObjectRef>, "object elements are lang::Value");
    static_assert(std::is_arithmetic_v<T> || std::is_same_v<T, Text> || std::is_same_v<T, Bytes> ||
                      std::is_same_v<T, Value> || detail::IsRef<T>::value || detail::IsIntEnum<T>,
                  "not an element type");
    // What element reads give: a copy for numbers and flags (std::vector<bool> has no element references).
    using ConstRef = std::conditional_t<std::is_arithmetic_v<T> || std::is_enum_v<T>, T, const T&>;

    // The script-visible name; empty for a class that has neither kTypeName, StaticTypeName() nor a
    // recorded name.
    static std::string Name() {
        if constexpr (std::is_same_v<T, Value>) {
            return "object";
        } else if constexpr (std::is_enum_v<T>) {
            return std::string(HostTypeName<T>::value);
        } else if constexpr (detail::IsRef<T>::value) {
            using C = typename T::element_type;
            if constexpr (requires { C::kTypeName; }) {
                return std::string(C::kTypeName);
            } else if constexpr (requires { C::StaticTypeName(); }) {
                return C::StaticTypeName();
            } else {
                const std::string* name = detail::gElementClassName<C>.load(std::memory_order_acquire);
                return name ? *name : std::string();
            }
        } else {
            return std::string(TypeOf<T>::kName);
        }
    }
    // The value boxed: an enumeration as its int value.
    static Value Box(ConstRef v) {
        if constexpr (std::is_enum_v<T>) {
            return Value(static_cast<std::int32_t>(v));
        } else {
            return Value(v);
        }
    }
    // The boxed value as T; raises InvalidCastError when it holds another type.
    static T Unbox(const Value& v) {
        if constexpr (std::is_same_v<T, Value>) {
            return v;
        } else if constexpr (std::is_enum_v<T>) {
            return static_cast<T>(v.Get<std::int32_t>());
        } else if constexpr (detail::IsRef<T>::value) {
            return v.GetObject<typename T::element_type>();
        } else {
            return v.Get<T>();
        }
    }
    // The language library's equality: Equals for objects, value equality for texts and numbers,
    // identity for byte arrays.
    static bool Equal(const T& a, const T& b) {
        if constexpr (detail::IsRef<T>::value) {
            return ObjectEquals(a, b);
        } else {
            return a == b;
        }
    }
};

namespace detail {

// What Array<T> and List<T> share: the elements in a vector, with typed and boxed access.
template <class T>
class SequenceOf : public Sequence {
  public:
    using Element = ElementTraits<T>;

    // Element `i`; raises IndexOutOfRangeError outside 0..Size()-1.
    typename Element::ConstRef At(std::int64_t i) const {
        CheckIndex(i, "read");
        return items_[static_cast<std::size_t>(i)];
    }
    // Writes element `i`; raises IndexOutOfRangeError outside 0..Size()-1.
    void Set(std::int64_t i, T value) {
        CheckIndex(i, "write");
        items_[static_cast<std::size_t>(i)] = std::move(value);
    }
    // The elements.
    std::vector<T>& Items() noexcept { return items_; }
    const std::vector<T>& Items() const noexcept { return items_; }

    std::int32_t Size() const noexcept final { return static_cast<std::int32_t>(items_.size()); }
    Value GetAt(std::int64_t i) const final { return Element::Box(At(i)); }
    void SetAt(std::int64_t i, const Value& v) final { Set(i, Element::Unbox(v)); }
    std::string ElementTypeName() const final { return Element::Name(); }

  protected:
    SequenceOf() = default;
    explicit SequenceOf(std::vector<T> items) : items_(std::move(items)) {}

    std::vector<T> items_;
};

}  // namespace detail

// Records `name` as class C's script-visible name for element names. `name` must outlive the process's
// use of it (the interpreter layer passes a registry entry that is never released).
template <class C>
void RecordElementClassName(const std::string* name) {
    detail::gElementClassName<C>.store(name, std::memory_order_release);
}

}  // namespace gh::lang
