// Host concurrent collections: ConcurrentQueue<T> (first in, first out) and ConcurrentDictionary<K, V>,
// safe to use from several threads at once: every operation takes the collection's own lock, and
// iteration runs over a snapshot. Scripts see them as "Collections.Concurrent.ConcurrentQueue<T>" and
// "Collections.Concurrent.ConcurrentDictionary<K,V>" once the interpreter layer has registered them
// (vm::RegisterConcurrentQueueType, vm::RegisterConcurrentDictionaryType). Stored boxed
// (BoxedCollections.hpp).
//
// Failure contract: the dictionary's keyed operations raise ArgumentNullError for a null key and At
// raises KeyNotFoundError for an absent one; the queue never raises except on memory exhaustion.
#pragma once

#include <string>

#include "platform/lang/Dictionary.hpp"

namespace gh::lang {

template <class T>
class ConcurrentQueue final : public BoxedQueue {
    using Element = ElementTraits<T>;

  public:
    static std::string StaticTypeName() { return GenericName<T>("Collections.Concurrent.ConcurrentQueue"); }

    ConcurrentQueue() : BoxedQueue(&FitOf<T>, &StaticTypeName) {}

    void Enqueue(const T& value) { EnqueueBoxed(Element::Box(value)); }
    // Takes the first element into `out`; false (and `out` unchanged) when the queue is empty.
    bool TryDequeue(T& out) { return Take(out, true); }
    // Copies the first element into `out` without taking it; false when the queue is empty.
    bool TryPeek(T& out) const { return const_cast<ConcurrentQueue*>(this)->Take(out, false); }

  private:
    bool Take(T& out, bool remove) {
        Value v;
        if (!(remove ? TryDequeueBoxed(v) : TryPeekBoxed(v))) {
            return false;
        }
        out = Element::Unbox(v);
        return true;
    }
};

template <class K, class V>
class ConcurrentDictionary final : public detail::DictionaryOf<ConcurrentDictionary<K, V>, K, V> {
  public:
    static std::string StaticTypeName() {
        return GenericName<K, V>("Collections.Concurrent.ConcurrentDictionary");
    }
    ConcurrentDictionary()
        : detail::DictionaryOf<ConcurrentDictionary, K, V>(BoxedDictionary::Order::Hashed, true) {}

    // Adds the entry; false when the key is present.
    bool TryAdd(const K& key, const V& value) {
        return this->TryAddBoxed(ElementTraits<K>::Box(key), ElementTraits<V>::Box(value));
    }
    // Removes the entry; false when there is none.
    bool TryRemove(const K& key) { return this->Remove(key); }
};

}  // namespace gh::lang
