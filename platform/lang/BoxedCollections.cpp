// The boxed storage of the keyed collections: a hashed or an ordered map of boxed values behind one
// small interface, so the kind of order is chosen when the object is made.
#include "platform/lang/BoxedCollections.hpp"

#include <deque>
#include <map>
#include <typeinfo>
#include <unordered_map>
#include <unordered_set>

#include "platform/lang/Dictionary.hpp"

namespace gh::lang {

namespace {

// The unordered containers pair this hash with Value's own ==, so two values that compare equal
// must give the same HashOf result; otherwise a lookup could miss a stored key.
struct BoxedHash {
    std::size_t operator()(const Value& v) const { return HashOf(v); }
};
// Only a negative result counts as less. Two keys for which CompareValues gives 0 are therefore
// one key to the sorted map, whatever == says about them.
struct BoxedLess {
    bool operator()(const Value& a, const Value& b) const { return CompareValues(a, b) < 0; }
};

// Copies each key and value into a new pair object, so later inserts, overwrites or removals in
// the map do not reach the result. The pairs come in the map's own order.
std::vector<Value> Snapshot(const auto& entries) {
    std::vector<Value> out;
    out.reserve(entries.size());
    for (const auto& [k, v] : entries) {
        out.emplace_back(std::make_shared<KeyValuePair>(k, v));
    }
    return out;
}

}  // namespace

// Implementations neither lock nor check types: BoxedDictionary validates keys and values and
// takes its lock before it calls in here.
struct BoxedDictionary::Entries {
    virtual ~Entries() = default;
    virtual std::size_t Size() const = 0;
    virtual bool TryAdd(const Value& k, const Value& v) = 0;
    virtual const Value* Find(const Value& k) const = 0;
    virtual void Set(const Value& k, const Value& v) = 0;
    virtual bool Remove(const Value& k) = 0;
    virtual void Clear() = 0;
    virtual std::vector<Value> Snapshot() const = 0;
};

namespace {

// One body serves both map kinds because it uses only calls that std::map and std::unordered_map
// share.
template <class Map>
struct EntriesIn final : BoxedDictionary::Entries {
    std::size_t Size() const override { return map.size(); }
    // try_emplace leaves an existing entry's value untouched and reports false.
    bool TryAdd(const Value& k, const Value& v) override { return map.try_emplace(k, v).second; }
    // The pointer leads into the map and dies with its entry, so callers must finish with it
    // before they release the lock.
    const Value* Find(const Value& k) const override {
        auto it = map.find(k);
        return it == map.end() ? nullptr : &it->second;
    }
    void Set(const Value& k, const Value& v) override { map.insert_or_assign(k, v); }
    bool Remove(const Value& k) override { return map.erase(k) != 0; }
    void Clear() override { map.clear(); }
    // The qualifier is needed: a plain Snapshot here would find this member and hide the free
    // function.
    std::vector<Value> Snapshot() const override { return lang::Snapshot(map); }
    Map map;
};

}  // namespace

// The mutex is allocated only for a concurrent dictionary; its absence is what later turns locking
// off.
BoxedDictionary::BoxedDictionary(Order order, bool concurrent, Fit key, Fit value, TypeNameOf name)
    : NamedInstance(name),
      mutex_(concurrent ? std::make_unique<std::mutex>() : nullptr),
      key_(key),
      value_(value) {
    if (order == Order::Sorted) {
        entries_ = std::make_unique<EntriesIn<std::map<Value, Value, BoxedLess>>>();
    } else {
        entries_ = std::make_unique<EntriesIn<std::unordered_map<Value, Value, BoxedHash>>>();
    }
}

// Defined here, where Entries is complete, because destroying the unique_ptr needs the full type.
BoxedDictionary::~BoxedDictionary() = default;

// Without a mutex the returned lock owns nothing and costs no synchronization. The mutex is not
// recursive, so a method holding this lock must not call another one that takes it.
std::unique_lock<std::mutex> BoxedDictionary::Lock() const {
    return mutex_ ? std::unique_lock(*mutex_) : std::unique_lock<std::mutex>();
}

// Null is tested before the type check, so a null key gives ArgumentNullError whatever the key
// type. Callers run this before locking and before touching the map.
void BoxedDictionary::CheckKey(const Value& key, const char* operation) const {
    if (key.IsNull()) {
        throw ArgumentNullError("Failed to " + std::string(operation) + " a key of '" + FullName() +
                                "': the key is null.");
    }
    key_(key);
}

std::int32_t BoxedDictionary::Count() const {
    auto lock = Lock();
    return static_cast<std::int32_t>(entries_->Size());
}

// Relies on the result of a single TryAddBoxed call, so no other thread can insert the key between
// a test and the insertion.
void BoxedDictionary::AddBoxed(const Value& key, const Value& value) {
    if (!TryAddBoxed(key, value)) {
        throw ArgumentError("Failed to add a key to '" + FullName() +
                            "': an entry with the same key is present.");
    }
}

bool BoxedDictionary::TryAddBoxed(const Value& key, const Value& value) {
    CheckKey(key, "add");
    value_(value);
    auto lock = Lock();
    return entries_->TryAdd(key, value);
}

Value BoxedDictionary::GetBoxed(const Value& key) const {
    Value out;
    if (!TryGetBoxed(key, out)) {
        throw KeyNotFoundError("Failed to read a key of '" + FullName() + "': the key is not present.");
    }
    return out;
}

bool BoxedDictionary::TryGetBoxed(const Value& key, Value& out) const {
    CheckKey(key, "read");
    auto lock = Lock();
    const Value* found = entries_->Find(key);
    if (found) {
        // Copied while the lock is held, since another thread could erase the entry as soon as it
        // is released.
        out = *found;
    }
    return found != nullptr;
}

void BoxedDictionary::SetBoxed(const Value& key, const Value& value) {
    CheckKey(key, "write");
    value_(value);
    auto lock = Lock();
    entries_->Set(key, value);
}

bool BoxedDictionary::ContainsKeyBoxed(const Value& key) const {
    CheckKey(key, "find");
    auto lock = Lock();
    return entries_->Find(key) != nullptr;
}

bool BoxedDictionary::RemoveBoxed(const Value& key) {
    CheckKey(key, "remove");
    auto lock = Lock();
    return entries_->Remove(key);
}

void BoxedDictionary::Clear() {
    auto lock = Lock();
    entries_->Clear();
}

// The pairs are built under the lock, but the enumerator is made after its release and walks its
// own copy, so a caller may change the dictionary while iterating.
Ref<SnapshotEnumerator> BoxedDictionary::GetEnumerator() const {
    std::vector<Value> entries;
    {
        auto lock = Lock();
        entries = entries_->Snapshot();
    }
    return std::make_shared<SnapshotEnumerator>(std::move(entries));
}

// --- Sets ---

struct BoxedSet::Elements {
    std::unordered_set<Value, BoxedHash> set;
};

BoxedSet::BoxedSet(Fit element, TypeNameOf name)
    : NamedInstance(name), elements_(std::make_unique<Elements>()), element_(element) {}
BoxedSet::~BoxedSet() = default;

std::int32_t BoxedSet::Count() const {
    return static_cast<std::int32_t>(elements_->set.size());
}
bool BoxedSet::AddBoxed(const Value& value) {
    element_(value);
    return elements_->set.insert(value).second;
}
bool BoxedSet::ContainsBoxed(const Value& value) const {
    element_(value);
    return elements_->set.count(value) != 0;
}
bool BoxedSet::RemoveBoxed(const Value& value) {
    element_(value);
    return elements_->set.erase(value) != 0;
}
void BoxedSet::Clear() {
    elements_->set.clear();
}
// Copies the elements in the hash table's order, which is unspecified and may change after a
// rehash.
Ref<SnapshotEnumerator> BoxedSet::GetEnumerator() const {
    return std::make_shared<SnapshotEnumerator>(
        std::vector<Value>(elements_->set.begin(), elements_->set.end()));
}

// --- Queues ---

struct BoxedQueue::Elements {
    std::deque<Value> queue;
};

BoxedQueue::BoxedQueue(Fit element, TypeNameOf name)
    : NamedInstance(name), elements_(std::make_unique<Elements>()), element_(element) {}
BoxedQueue::~BoxedQueue() = default;

std::int32_t BoxedQueue::Count() const {
    std::lock_guard lock(mutex_);
    return static_cast<std::int32_t>(elements_->queue.size());
}
void BoxedQueue::EnqueueBoxed(const Value& value) {
    element_(value);
    std::lock_guard lock(mutex_);
    elements_->queue.push_back(value);
}
// The emptiness test and the removal share one lock, so two consumers cannot both claim the last
// element.
bool BoxedQueue::TryDequeueBoxed(Value& out) {
    std::lock_guard lock(mutex_);
    if (elements_->queue.empty()) {
        return false;
    }
    // Moving leaves a hollow value at the front, which the pop discards before the lock is
    // released.
    out = std::move(elements_->queue.front());
    elements_->queue.pop_front();
    return true;
}
bool BoxedQueue::TryPeekBoxed(Value& out) const {
    std::lock_guard lock(mutex_);
    if (elements_->queue.empty()) {
        return false;
    }
    out = elements_->queue.front();
    return true;
}
void BoxedQueue::Clear() {
    std::lock_guard lock(mutex_);
    elements_->queue.clear();
}
// Copies from front to back under the lock, so the enumerator yields the elements in the order in
// which they would be dequeued.
Ref<SnapshotEnumerator> BoxedQueue::GetEnumerator() const {
    std::lock_guard lock(mutex_);
    return std::make_shared<SnapshotEnumerator>(
        std::vector<Value>(elements_->queue.begin(), elements_->queue.end()));
}

// --- Tuples ---

bool BoxedTuple::Equals(const Object& other) const {
    // The exact dynamic types must match first, which also makes the cast valid. The vector
    // comparison then requires equal lengths and equal items in the same positions.
    return typeid(other) == typeid(*this) && static_cast<const BoxedTuple&>(other).items_ == items_;
}

// Folds the item hashes in order, so position matters: item hashes 5 and 7 give (17 * 31 + 5) * 31
// + 7 = 16499, while 7 and 5 give 16559. Overflow wraps, as the type is unsigned, and a tuple
// without items hashes to 17.
std::size_t BoxedTuple::GetHashCode() const {
    std::size_t h = 17;
    for (const Value& v : items_) {
        h = h * 31 + HashOf(v);
    }
    return h;
}

}  // namespace gh::lang
