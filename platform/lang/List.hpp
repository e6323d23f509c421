// Host generic lists: a growable, 0-indexed run of T in a std::vector, shared by reference count like
// every host object (Ref<List<T>>; a null Ref is the null list). Scripts see one as
// "Collections.List<element>"; the interpreter layer must have registered the instantiation
// (vm::RegisterListType<T>). Contains and Remove use the language library's equality (ElementTraits).
// At, Set, Items and the boxed access come from detail::SequenceOf (Sequence.hpp); adding or removing
// invalidates pointers into Items(), as for std::vector.
#pragma once

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "platform/lang/Enumerator.hpp"
#include "platform/lang/Sequence.hpp"

namespace gh::lang {

template <class T>
class List final : public detail::SequenceOf<T> {
    using Base = detail::SequenceOf<T>;

  public:
    List() = default;
    // An empty list with room for `capacity` elements. Raises ArgumentError for a negative capacity.
    explicit List(std::int32_t capacity) {
        if (capacity < 0) {
            throw ArgumentError("Failed to make '" + FullName() + "': capacity " + std::to_string(capacity) +
                                " is negative.");
        }
        this->items_.reserve(static_cast<std::size_t>(capacity));
    }
    // Takes over the vector's elements.
    explicit List(std::vector<T> items) : Base(std::move(items)) {}

    std::int32_t Count() const noexcept { return this->Size(); }
    void Add(T value) { this->items_.push_back(std::move(value)); }
    void Clear() noexcept { this->items_.clear(); }
    bool Contains(const T& value) const { return Find(value) != this->items_.end(); }
    // Removes the first element equal to `value`; false when there is none.
    bool Remove(const T& value) {
        auto it = Find(value);
        if (it == this->items_.end()) {
            return false;
        }
        this->items_.erase(it);
        return true;
    }
    // Removes element `i`; the later ones move down. Raises IndexOutOfRangeError outside 0..Count()-1.
    void RemoveAt(std::int32_t i) {
        this->CheckIndex(i, "remove");
        this->items_.erase(this->items_.begin() + i);
    }
    // Iterates a snapshot of the elements.
    Ref<SnapshotEnumerator> GetEnumerator() const {
        std::vector<Value> items;
        items.reserve(this->items_.size());
        for (const T& v : this->items_) {
            items.push_back(Base::Element::Box(v));
        }
        return std::make_shared<SnapshotEnumerator>(std::move(items));
    }
    std::string FullName() const override { return "Collections.List<" + Base::Element::Name() + ">"; }

  private:
    typename std::vector<T>::const_iterator Find(const T& value) const {
        return std::find_if(this->items_.begin(), this->items_.end(),
                            [&](const T& item) { return Base::Element::Equal(item, value); });
    }
};

}  // namespace gh::lang
