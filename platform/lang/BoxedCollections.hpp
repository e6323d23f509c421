// The storage of the host's keyed collections, hash sets, queues and tuples, element-type free: each
// holds boxed values, and the typed classes (Dictionary.hpp, HashSet.hpp, Concurrent.hpp, Tuple.hpp)
// are thin faces that box and unbox. So one compiled implementation serves every instantiation of a
// kind, and the interpreter layer reaches every instance through these classes.
//
// Typing: an instance checks every boxed key, value or element it is given against its types (its `Fit`
// functions, ElementTraits::Unbox: InvalidCastError for a value of another type), so a boxed int never
// lands in a collection of longs. Keys hash, compare and order as Keys.hpp says. A null key raises
// ArgumentNullError and changes nothing.
//
// Concurrency: a concurrent dictionary and every queue take their own lock in each operation and
// iterate over a snapshot; the others serve one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/lang/Enumerator.hpp"
#include "platform/lang/Keys.hpp"
#include "platform/lang/Sequence.hpp"
#include "platform/lang/Value.hpp"

namespace gh::lang {

// Checks that a boxed value fits one element type; raises InvalidCastError when it does not.
using Fit = void (*)(const Value& v);
// The full name of an instance's type.
using TypeNameOf = std::string (*)();

template <class T>
void FitOf(const Value& v) {
    if constexpr (!std::is_same_v<T, Value>) {
        static_cast<void>(ElementTraits<T>::Unbox(v));
    }
}

// What every boxed instance has: the full name of its type, which is also its text.
class NamedInstance : public Object {
  public:
    std::string FullName() const { return name_(); }
    Text ToString() const override { return Text(name_()); }

  protected:
    explicit NamedInstance(TypeNameOf name) noexcept : name_(name) {}

  private:
    TypeNameOf name_;
};

class BoxedDictionary : public NamedInstance {
  public:
    enum class Order { Hashed, Sorted };

    BoxedDictionary(Order order, bool concurrent, Fit key, Fit value, TypeNameOf name);
    ~BoxedDictionary() override;

    std::int32_t Count() const;
    bool IsEmpty() const { return Count() == 0; }
    // Raises ArgumentError when the key is present.
    void AddBoxed(const Value& key, const Value& value);
    // False when the key is present.
    bool TryAddBoxed(const Value& key, const Value& value);
    // Raises KeyNotFoundError when the key is absent.
    Value GetBoxed(const Value& key) const;
    // False (and `out` unchanged) when the key is absent.
    bool TryGetBoxed(const Value& key, Value& out) const;
    // Stores or overwrites the entry.
    void SetBoxed(const Value& key, const Value& value);
    bool ContainsKeyBoxed(const Value& key) const;
    // False when the key is absent.
    bool RemoveBoxed(const Value& key);
    void Clear();
    // A snapshot of the entries as KeyValuePair objects (ascending keys when sorted).
    Ref<SnapshotEnumerator> GetEnumerator() const;

    struct Entries;  // the map behind the dictionary (BoxedCollections.cpp)

  private:
    std::unique_lock<std::mutex> Lock() const;
    void CheckKey(const Value& key, const char* operation) const;

    std::unique_ptr<Entries> entries_;
    std::unique_ptr<std::mutex> mutex_;  // concurrent only
    Fit key_, value_;
};

class BoxedSet : public NamedInstance {
  public:
    BoxedSet(Fit element, TypeNameOf name);
    ~BoxedSet() override;

    std::int32_t Count() const;
    // False when an equal element is present.
    bool AddBoxed(const Value& value);
    bool ContainsBoxed(const Value& value) const;
    // False when there is no equal element.
    bool RemoveBoxed(const Value& value);
    void Clear();
    Ref<SnapshotEnumerator> GetEnumerator() const;

  private:
    struct Elements;
    std::unique_ptr<Elements> elements_;
    Fit element_;
};

class BoxedQueue : public NamedInstance {
  public:
    BoxedQueue(Fit element, TypeNameOf name);
    ~BoxedQueue() override;

    std::int32_t Count() const;
    bool IsEmpty() const { return Count() == 0; }
    void EnqueueBoxed(const Value& value);
    // The first element, taken (Dequeue) or not (Peek); false (and `out` unchanged) when empty.
    bool TryDequeueBoxed(Value& out);
    bool TryPeekBoxed(Value& out) const;
    void Clear();
    Ref<SnapshotEnumerator> GetEnumerator() const;

  private:
    struct Elements;
    mutable std::mutex mutex_;
    std::unique_ptr<Elements> elements_;
    Fit element_;
};

// Equal to another tuple of the same type whose items are equal (Value's equality).
class BoxedTuple : public NamedInstance {
  public:
    BoxedTuple(std::vector<Value> items, TypeNameOf name) : NamedInstance(name), items_(std::move(items)) {}

    std::int32_t Size() const noexcept { return static_cast<std::int32_t>(items_.size()); }
    // Item `i` (0-based); null outside 0..Size()-1.
    Value ItemAt(std::int32_t i) const {
        return i >= 0 && i < Size() ? items_[static_cast<std::size_t>(i)] : Value();
    }
    Value Item1Boxed() const { return ItemAt(0); }
    Value Item2Boxed() const { return ItemAt(1); }
    Value Item3Boxed() const { return ItemAt(2); }

    bool Equals(const Object& other) const override;
    std::size_t GetHashCode() const override;

  private:
    std::vector<Value> items_;
};

}  // namespace gh::lang
