// Host dictionaries: Dictionary<K, V> (hashed, no order) and SortedDictionary<K, V> (keys in ascending
// order), shared by reference count like every host object. Scripts see them as
// "Collections.Dictionary<K,V>" and "Collections.SortedDictionary<K,V>" once the interpreter layer has
// registered the instantiation (vm::RegisterDictionaryType). K and V are element types (Sequence.hpp);
// the entries are stored boxed (BoxedCollections.hpp, which also gives the boxed operations).
//
// Failure contract, every keyed operation: a null key raises ArgumentNullError and changes nothing.
// At raises KeyNotFoundError for an absent key, Add raises ArgumentError for a present one. A sorted
// dictionary over object keys orders them as Keys.hpp says and raises ArgumentError for keys without a
// common order. GetEnumerator iterates a snapshot of the entries as KeyValuePair objects.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "platform/lang/BoxedCollections.hpp"
#include "platform/lang/Sequence.hpp"

namespace gh::lang {

// One entry of a dictionary, boxed: what a dictionary's iterator gives.
class KeyValuePair final : public Object {
  public:
    static constexpr std::string_view kTypeName = "Collections.KeyValuePair";

    KeyValuePair(lang::Value key, lang::Value value) : key_(std::move(key)), value_(std::move(value)) {}
    lang::Value Key() const { return key_; }
    lang::Value Value() const { return value_; }

  private:
    lang::Value key_, value_;
};

// The full name of a generic instance: "<prefix><A,B,...>".
template <class... T>
std::string GenericName(std::string_view prefix) {
    std::string name(prefix);
    name += '<';
    bool first = true;
    ((name += (first ? "" : ","), name += ElementTraits<T>::Name(), first = false), ...);
    name += '>';
    return name;
}

namespace detail {

// The typed face both dictionaries share; Self gives the full name (StaticTypeName).
template <class Self, class K, class V>
class DictionaryOf : public BoxedDictionary {
    using KeyOf = ElementTraits<K>;
    using ValueOf = ElementTraits<V>;

  public:
    using Key = K;
    using Mapped = V;

    void Add(const K& key, const V& value) { AddBoxed(KeyOf::Box(key), ValueOf::Box(value)); }
    // The value under `key`; raises KeyNotFoundError when there is none.
    V At(const K& key) const { return ValueOf::Unbox(GetBoxed(KeyOf::Box(key))); }
    // False (and `out` unchanged) when there is none.
    bool TryGetValue(const K& key, V& out) const {
        lang::Value v;
        if (!TryGetBoxed(KeyOf::Box(key), v)) {
            return false;
        }
        out = ValueOf::Unbox(v);
        return true;
    }
    // Stores or overwrites the entry.
    void Set(const K& key, const V& value) { SetBoxed(KeyOf::Box(key), ValueOf::Box(value)); }
    bool ContainsKey(const K& key) const { return ContainsKeyBoxed(KeyOf::Box(key)); }
    // Removes the entry; false when there is none.
    bool Remove(const K& key) { return RemoveBoxed(KeyOf::Box(key)); }

  protected:
    explicit DictionaryOf(Order order, bool concurrent = false)
        : BoxedDictionary(order, concurrent, &FitOf<K>, &FitOf<V>, &Self::StaticTypeName) {}
};

}  // namespace detail

template <class K, class V>
class Dictionary final : public detail::DictionaryOf<Dictionary<K, V>, K, V> {
  public:
    static std::string StaticTypeName() { return GenericName<K, V>("Collections.Dictionary"); }
    Dictionary() : detail::DictionaryOf<Dictionary, K, V>(BoxedDictionary::Order::Hashed) {}
};

template <class K, class V>
class SortedDictionary final : public detail::DictionaryOf<SortedDictionary<K, V>, K, V> {
  public:
    static std::string StaticTypeName() { return GenericName<K, V>("Collections.SortedDictionary"); }
    SortedDictionary() : detail::DictionaryOf<SortedDictionary, K, V>(BoxedDictionary::Order::Sorted) {}
};

}  // namespace gh::lang
