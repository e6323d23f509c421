// Host arrays: a fixed-length, 0-indexed run of T in a std::vector, shared by reference count like every
// host object (Ref<Array<T>>; a null Ref is the null array). Scripts see one as "<element>[]", made by
// calling the type with a length; the interpreter layer must have registered the instantiation
// (vm::RegisterArrayType<T>). Byte arrays stay lang::Bytes ("byte[]"), not Array<std::uint8_t>.
// At, Set, Items and the boxed access come from detail::SequenceOf (Sequence.hpp).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/lang/Sequence.hpp"
#include "platform/lang/Shape.hpp"

namespace gh::lang {

template <class T>
class Array final : public detail::SequenceOf<T> {
    using Base = detail::SequenceOf<T>;

  public:
    // `length` default elements (0, false, null). Raises ArgumentError for a negative length.
    explicit Array(std::int32_t length) {
        if (length < 0) {
            throw ArgumentError("Failed to make '" + FullName() + "': length " + std::to_string(length) +
                                " is negative.");
        }
        this->items_.resize(static_cast<std::size_t>(length));
    }
    // Takes over the vector's elements. The length never changes: pointers into Items() stay valid for
    // the array's life.
    explicit Array(std::vector<T> items) : Base(std::move(items)) {}

    std::int32_t Length() const noexcept { return this->Size(); }
    std::string FullName() const override { return Base::Element::Name() + "[]"; }
};

// Names of the arrays of built-in elements in delegate shapes ("void(object[])").
template <>
struct HostTypeName<Array<Value>> {
    static constexpr std::string_view value = "object[]";
};
template <>
struct HostTypeName<Array<std::int32_t>> {
    static constexpr std::string_view value = "int[]";
};
template <>
struct HostTypeName<Array<Text>> {
    static constexpr std::string_view value = "string[]";
};

}  // namespace gh::lang
