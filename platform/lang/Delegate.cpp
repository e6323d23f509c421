// Type descriptors, shapes and the erased delegate operations.
//
// A non-null delegate is one immutable DelegateList; every operation that "changes" a delegate builds
// a new list, and returns an existing one unchanged where nothing changes (removing an absent member),
// so callers can tell "no change" by identity. Member equality is (target identity, function id);
// list equality adds the shape. The atomic form swaps whole lists by compare-and-swap.
#include <algorithm>
#include <array>
#include <atomic>
#include <string>
#include <utility>

#include "platform/lang/AtomicDelegate.hpp"

namespace gh::lang {

namespace {

struct Alias {
    std::string_view fullName;
    std::string_view keyword;
};

// Named matches the whole name, so just these exact spellings are shortened; "System.Int32[]"
// would keep its full name.
constexpr std::array<Alias, 12> kAliases{{
    {"System.Boolean", "bool"},
    {"System.Int32", "int"},
    {"System.UInt32", "uint"},
    {"System.Int64", "long"},
    {"System.UInt64", "ulong"},
    {"System.Single", "float"},
    {"System.Double", "double"},
    {"System.Char", "char"},
    {"System.String", "string"},
    {"System.Byte[]", "byte[]"},
    {"System.Object", "object"},
    {"System.Void", "void"},
}};

// The seed is mixed in with shifts, so the order of the combined values matters: the same members
// in another order normally hash differently.
std::size_t HashCombine(std::size_t seed, std::size_t v) noexcept {
    return seed ^ (v + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2));
}

// The callable takes no part, since std::function cannot be compared. Targets compare by address,
// and two null targets match.
bool SameMember(const DelegateMember& a, const DelegateMember& b) noexcept {
    return a.target == b.target && a.function == b.function;
}

// Both delegates have to be non-null, because GetShape throws for null; Combine and Remove deal
// with null before they call this.
void RequireSameShape(const MulticastDelegate& a, const MulticastDelegate& b, const char* operation) {
    if (!(a.GetShape() == b.GetShape())) {
        throw ArgumentError(std::string("Failed to ") + operation + " delegate '" + a.GetShape().ToString() +
                            "': the other delegate has the shape '" + b.GetShape().ToString() + "'.");
    }
}

}  // namespace

TypeDesc::TypeDesc() : name_("void") {}

TypeDesc TypeDesc::Named(std::string_view fullName) {
    if (fullName.empty()) {
        throw ArgumentError("Failed to describe type '': the name is empty.");
    }
    for (const Alias& a : kAliases) {
        if (fullName == a.fullName) {
            return TypeDesc(std::string(a.keyword));
        }
    }
    return TypeDesc(std::string(fullName));
}

// Gives the result type followed by the parameters, for example "void(int, string)".
std::string Shape::ToString() const {
    std::string s(result_.Name());
    s += '(';
    for (std::size_t i = 0; i < parameters_.size(); ++i) {
        if (i > 0) {
            s += ", ";
        }
        s += parameters_[i].Name();
    }
    s += ')';
    return s;
}

FunctionId FunctionId::Unique() noexcept {
    // Relaxed order is enough: the counter has to hand out distinct numbers, and no other data is
    // published through it.
    static std::atomic<std::uint64_t> next{1};
    FunctionId f;
    f.kind_ = Kind::Unique;
    const std::uint64_t id = next.fetch_add(1, std::memory_order_relaxed);
    // Fills the first eight bytes of the key. The rest stay zero, so comparing and hashing the
    // whole key is well defined.
    std::memcpy(f.key_.data(), &id, sizeof id);
    return f;
}

// Covers the same three fields that == compares, so equal ids hash alike.
std::size_t FunctionId::Hash() const noexcept {
    std::size_t h = HashCombine(static_cast<std::size_t>(kind_), std::hash<const void*>{}(scope_));
    std::string_view bytes(reinterpret_cast<const char*>(key_.data()), key_.size());
    return HashCombine(h, std::hash<std::string_view>{}(bytes));
}

namespace detail {

bool DelegateList::Equals(const Object& other) const {
    if (this == &other) {
        return true;
    }
    const auto* o = dynamic_cast<const DelegateList*>(&other);
    // The four-iterator form of std::equal also compares lengths, so a list never equals a longer
    // one that merely starts with it.
    return o && *shape_ == *o->shape_ &&
           std::equal(members_.begin(), members_.end(), o->members_.begin(), o->members_.end(), SameMember);
}

// The shape is left out. Equal lists still hash alike; lists that differ just in shape collide and
// are told apart by Equals.
std::size_t DelegateList::GetHashCode() const {
    std::size_t h = members_.size();
    for (const DelegateMember& m : members_) {
        h = HashCombine(h, HashCombine(std::hash<const void*>{}(m.target.get()), m.function.Hash()));
    }
    return h;
}

Text DelegateList::ToString() const {
    return Text("delegate " + shape_->ToString());
}

// The lock covers just the copying of the pointer. The list itself never changes, so the caller
// can read it without the lock.
MulticastDelegate AtomicDelegateCore::Load() const {
    std::lock_guard lock(mutex_);
    return MulticastDelegate(list_);
}

// Compares list pointers, not contents. On failure `expected` receives the current list, so a
// caller can rebuild from it and try again without another Load.
bool AtomicDelegateCore::CompareExchange(Ref<DelegateList>& expected, Ref<DelegateList> desired) {
    // Lists that lose their last reference here die after the lock is released (declared before it):
    // a dying list may destroy targets, and their destructors may touch this event.
    Ref<DelegateList> stale;
    std::lock_guard lock(mutex_);
    if (list_ != expected) {
        stale = std::exchange(expected, list_);
        return false;
    }
    stale = std::exchange(list_, std::move(desired));
    return true;
}

void AtomicDelegateCore::Add(const MulticastDelegate& d) {
    if (!d) {
        return;
    }
    // `seen` is a strong reference, so the list it names cannot be freed and its address reused by
    // another list while the exchange compares pointers.
    Ref<DelegateList> seen = Load().list_;
    // Each failed exchange refreshes `seen`, and Combine then runs again on the newer list, so
    // members added by other threads meanwhile are kept. A shape mismatch throws from Combine and
    // leaves the stored list as it was.
    while (!CompareExchange(seen, MulticastDelegate::Combine(MulticastDelegate(seen), d).list_)) {
    }
}

// `next` runs without the lock held and may run several times when other threads interfere, so any
// side effect it has can be repeated.
void AtomicDelegateCore::Update(const std::function<MulticastDelegate(const MulticastDelegate&)>& next) {
    Ref<DelegateList> seen = Load().list_;
    for (;;) {
        MulticastDelegate built = next(MulticastDelegate(seen));
        // Getting the same list back means no change and ends the loop without an exchange. After
        // a failed exchange `built` has been moved from, so the next pass calls `next` again on
        // the refreshed `seen`.
        if (built.list_ == seen || CompareExchange(seen, std::move(built.list_))) {
            return;
        }
    }
}

// Same retry loop as Update. A null `d` or an absent run makes MulticastDelegate::Remove return
// the list it was given, which ends the loop with nothing stored.
void AtomicDelegateCore::Remove(const MulticastDelegate& d) {
    Ref<DelegateList> seen = Load().list_;
    for (;;) {
        MulticastDelegate next = MulticastDelegate::Remove(MulticastDelegate(seen), d);
        if (next.list_ == seen || CompareExchange(seen, std::move(next.list_))) {
            return;
        }
    }
}

}  // namespace detail

MulticastDelegate MulticastDelegate::Create(ShapeRef shape, ObjectRef target, FunctionId function,
                                            DelegateInvoker invoke) {
    ThrowIfNull(shape == nullptr, "shape");
    ThrowIfNull(!invoke, "invoke");
    std::vector<DelegateMember> members;
    members.push_back(DelegateMember{std::move(target), function, std::move(invoke)});
    return MulticastDelegate(std::make_shared<detail::DelegateList>(std::move(shape), std::move(members)));
}

MulticastDelegate MulticastDelegate::CreateWithIdentityOf(ShapeRef shape, const MulticastDelegate& of,
                                                          DelegateInvoker invoke) {
    // Zero members (null) and several members both come here and get a fresh identity, which
    // matches no other delegate except copies of this one.
    if (of.MemberCount() != 1) {
        return Create(std::move(shape), nullptr, FunctionId::Unique(), std::move(invoke));
    }
    const DelegateMember& m = of.list_->Members().front();
    // Just the target and function id are taken over, not the old callable. SameMember looks at
    // those two alone, so separately built wrappers of the same member can stand in for each other
    // in Remove.
    return Create(std::move(shape), m.target, m.function, std::move(invoke));
}

// The reference points into data owned by the list, so it is valid only while something holds that
// list.
const Shape& MulticastDelegate::GetShape() const {
    if (!list_) {
        throw NullReferenceError("Failed to read delegate shape: the delegate is null.");
    }
    return *list_->GetShape();
}

const ShapeRef& MulticastDelegate::GetShapeRef() const noexcept {
    // The function returns a reference, so the null case needs an object that outlives the call.
    static const ShapeRef none;
    return list_ ? list_->GetShape() : none;
}

Value MulticastDelegate::Invoke(std::span<const Value> args) const {
    // Hold the list: a member may drop the last other reference to this delegate while it runs.
    const Ref<detail::DelegateList> list = list_;
    if (!list) {
        throw NullReferenceError("Failed to invoke delegate: the delegate is null.");
    }
    const Shape& shape = *list->GetShape();
    // Checks the count alone; a value of the wrong type is left for the member's own unboxing to
    // reject.
    if (args.size() != shape.Parameters().size()) {
        throw ArgumentError("Failed to invoke delegate '" + shape.ToString() + "': it takes " +
                            std::to_string(shape.Parameters().size()) + " arguments, not " +
                            std::to_string(args.size()) + ".");
    }
    Value result;
    for (const DelegateMember& m : list->Members()) {
        // Each result overwrites the previous one. An exception leaves the loop at once, so later
        // members are not called.
        result = m.invoke(args);
    }
    return result;
}

MulticastDelegate MulticastDelegate::Combine(const MulticastDelegate& a, const MulticastDelegate& b) {
    if (!a) {
        // Hands back the existing list instead of a copy, so the result is identical to the
        // operand that was not null.
        return b;
    }
    if (!b) {
        return a;
    }
    RequireSameShape(a, b, "combine");
    std::vector<DelegateMember> members;
    members.reserve(a.MemberCount() + b.MemberCount());
    const auto am = a.list_->Members();
    const auto bm = b.list_->Members();
    // Duplicates are kept: combining [A] with [A] gives [A, A], which calls A twice.
    members.insert(members.end(), am.begin(), am.end());
    members.insert(members.end(), bm.begin(), bm.end());
    return MulticastDelegate(std::make_shared<detail::DelegateList>(a.list_->GetShape(), std::move(members)));
}

MulticastDelegate MulticastDelegate::Remove(const MulticastDelegate& source, const MulticastDelegate& value) {
    if (!source || !value) {
        return source;
    }
    RequireSameShape(source, value, "remove from");
    const auto sm = source.list_->Members();
    const auto vm = value.list_->Members();
    // Has to precede the loop: the sizes are unsigned, and the start position would wrap around if
    // `value` were the longer list.
    if (vm.size() > sm.size()) {
        return source;
    }
    // The last start position where the whole run of `value` matches.
    for (std::size_t start = sm.size() - vm.size() + 1; start-- > 0;) {
        // Searches from the end. For source [A, B, A, B, C] and value [A, B], start 3 sees [B, C]
        // and fails, start 2 matches, and the result is [A, B, C].
        if (!std::equal(vm.begin(), vm.end(), sm.begin() + static_cast<std::ptrdiff_t>(start), SameMember)) {
            continue;
        }
        // Yields the null delegate rather than an empty list, which keeps the rule that a non-null
        // delegate has at least one member.
        if (vm.size() == sm.size()) {
            return nullptr;
        }
        std::vector<DelegateMember> members;
        members.reserve(sm.size() - vm.size());
        members.insert(members.end(), sm.begin(), sm.begin() + static_cast<std::ptrdiff_t>(start));
        members.insert(members.end(), sm.begin() + static_cast<std::ptrdiff_t>(start + vm.size()), sm.end());
        return MulticastDelegate(
            std::make_shared<detail::DelegateList>(source.list_->GetShape(), std::move(members)));
    }
    return source;
}

bool operator==(const MulticastDelegate& a, const MulticastDelegate& b) noexcept {
    // With a null on either side the pointers decide: two nulls are equal, a null and a non-null
    // are not. The dereference below relies on this.
    if (!a.list_ || !b.list_) {
        return a.list_ == b.list_;
    }
    return a.list_->Equals(*b.list_);
}

// Compares members alone, so delegates of different shapes can match, such as one made by
// CreateWithIdentityOf and the delegate it was made from.
bool MulticastDelegate::SameIdentity(const MulticastDelegate& a, const MulticastDelegate& b) noexcept {
    if (!a.list_ || !b.list_) {
        return a.list_ == b.list_;
    }
    const auto am = a.list_->Members();
    const auto bm = b.list_->Members();
    return std::equal(am.begin(), am.end(), bm.begin(), bm.end(), SameMember);
}

MulticastDelegate MulticastDelegate::FromObject(const ObjectRef& object) {
    if (!object) {
        return nullptr;
    }
    // The cast shares ownership of the same list, so a delegate that goes through ToObject and
    // back keeps its identity.
    if (auto list = std::dynamic_pointer_cast<detail::DelegateList>(object)) {
        return MulticastDelegate(std::move(list));
    }
    throw InvalidCastError("Failed to convert object of type '" + object->TypeName() +
                           "': it is not a delegate.");
}

}  // namespace gh::lang
