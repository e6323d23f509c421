// Multicast delegates with identity and a run-time shape.
//
// A delegate is an immutable, ordered list of members, each a callable with a target object (null for
// static functions), a function identity and the list's shared Shape. MulticastDelegate is the
// type-erased handle (shape + invoke on a span of Values) that bridges use; Delegate<Sig> is the typed
// front for host code over the same handle, boxing its arguments into Values on the way in and
// unboxing the result on the way out. Copies share the list; combining and removing make new lists,
// so a delegate being invoked is never changed under its caller. The null delegate is the empty one.
//
// Ownership: a member keeps its target alive (a strong reference) and owns its callable.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/lang/Shape.hpp"
#include "platform/lang/Value.hpp"

namespace gh::lang {

namespace detail {
// One address per type: a key that tells member-pointer types apart.
template <class T>
inline constexpr char kTypeTag = 0;
}  // namespace detail

// The identity of a member's function: a C++ function or member-function pointer, an id that a script
// interpreter gives (scoped by its owner, e.g. the interpreter domain), or a fresh id for a closure.
// Two ids are equal when they name the same function.
class FunctionId {
  public:
    // No function; equal only to itself.
    FunctionId() noexcept = default;

    template <class R, class... A>
    static FunctionId Of(R (*fn)(A...)) noexcept {
        return Native(fn);
    }
    template <class M>
    requires std::is_member_function_pointer_v<M>
    static FunctionId Of(M fn) noexcept { return Native(fn); }
    // Function `id` of interpreter `owner`.
    static FunctionId Script(const void* owner, std::uint64_t id) noexcept {
        FunctionId f;
        f.kind_ = Kind::Script;
        f.scope_ = owner;
        std::memcpy(f.key_.data(), &id, sizeof id);
        return f;
    }
    // An id no other call returns (a lambda's identity: copies of its delegate share it).
    static FunctionId Unique() noexcept;

    friend bool operator==(const FunctionId& a, const FunctionId& b) noexcept {
        return a.kind_ == b.kind_ && a.scope_ == b.scope_ && a.key_ == b.key_;
    }
    std::size_t Hash() const noexcept;

  private:
    enum class Kind : std::uint8_t { None, Native, Script, Unique };

    template <class P>
    static FunctionId Native(P fn) noexcept {
        static_assert(sizeof(P) <= sizeof(Key), "function pointer larger than the identity key");
        FunctionId f;
        f.kind_ = Kind::Native;
        f.scope_ = &detail::kTypeTag<P>;
        std::memcpy(f.key_.data(), &fn, sizeof fn);
        return f;
    }

    using Key = std::array<unsigned char, 16>;
    Kind kind_ = Kind::None;
    const void* scope_ = nullptr;
    Key key_{};
};

// Calls one member with arguments matching the shape's parameters; returns the result boxed (null for
// void). Whatever it throws propagates out of the invocation.
using DelegateInvoker = std::function<Value(std::span<const Value> args)>;

struct DelegateMember {
    ObjectRef target;
    FunctionId function;
    DelegateInvoker invoke;
};

namespace detail {
// The immutable member list behind a non-null delegate. An Object, so that a delegate can travel as a
// boxed Value; Equals is delegate equality.
class DelegateList final : public Object {
  public:
    DelegateList(ShapeRef shape, std::vector<DelegateMember> members)
        : shape_(std::move(shape)), members_(std::move(members)) {}

    const ShapeRef& GetShape() const noexcept { return shape_; }
    std::span<const DelegateMember> Members() const noexcept { return members_; }

    bool Equals(const Object& other) const override;
    std::size_t GetHashCode() const override;
    Text ToString() const override;

  private:
    ShapeRef shape_;
    std::vector<DelegateMember> members_;
};
class AtomicDelegateCore;
}  // namespace detail

// The type-erased delegate. Cheap to copy (shares the list); thread-safe to read and invoke from
// several threads (the list never changes), though the members' own state is theirs to guard.
class MulticastDelegate {
  public:
    // The null (empty) delegate.
    MulticastDelegate() noexcept = default;
    MulticastDelegate(std::nullptr_t) noexcept {}

    // A one-member delegate. Raises ArgumentNullError when `shape` or `invoke` is empty.
    static MulticastDelegate Create(ShapeRef shape, ObjectRef target, FunctionId function,
                                    DelegateInvoker invoke);
    // A one-member delegate of `shape` (any shape, e.g. a convertor's target) that calls `invoke` and
    // takes the identity of `of`'s only member: its target (kept alive) and its function. Two delegates
    // made this way from equal `of`s with one shape are equal, so a list can remove one by the other. A
    // null or multi-member `of` has no single identity: the delegate gets a fresh one. Raises
    // ArgumentNullError when `shape` or `invoke` is empty.
    static MulticastDelegate CreateWithIdentityOf(ShapeRef shape, const MulticastDelegate& of,
                                                  DelegateInvoker invoke);

    bool IsNull() const noexcept { return !list_; }
    explicit operator bool() const noexcept { return list_ != nullptr; }
    // Raises NullReferenceError for the null delegate.
    const Shape& GetShape() const;
    // The shared shape; null for the null delegate.
    const ShapeRef& GetShapeRef() const noexcept;
    // 0 for the null delegate.
    std::size_t MemberCount() const noexcept { return list_ ? list_->Members().size() : 0; }

    // Calls every member in order with `args`; returns the last member's result. A member's exception
    // stops the invocation and propagates. Raises NullReferenceError for the null delegate and
    // ArgumentError when the argument count differs from the shape's.
    Value Invoke(std::span<const Value> args) const;

    // `a`'s members followed by `b`'s; null when both are null. Raises ArgumentError when the shapes
    // differ.
    static MulticastDelegate Combine(const MulticastDelegate& a, const MulticastDelegate& b);
    // `source` without the last unbroken run of `value`'s members; `source` itself when the run is not
    // there (or `value` is null); null when nothing is left. Raises ArgumentError when the shapes differ.
    static MulticastDelegate Remove(const MulticastDelegate& source, const MulticastDelegate& value);

    // Same shape and the same (target, function) members in the same order; two nulls are equal.
    friend bool operator==(const MulticastDelegate& a, const MulticastDelegate& b) noexcept;
    // The same (target, function) members in the same order, whatever the shapes; two nulls share it.
    static bool SameIdentity(const MulticastDelegate& a, const MulticastDelegate& b) noexcept;
    // Consistent with ==.
    std::size_t Hash() const noexcept { return list_ ? list_->GetHashCode() : 0; }

    // The delegate as a boxable object (null for the null delegate); FromObject reverses it and raises
    // InvalidCastError for an object that is not a delegate.
    ObjectRef ToObject() const noexcept { return list_; }
    static MulticastDelegate FromObject(const ObjectRef& object);

  private:
    friend class detail::AtomicDelegateCore;
    explicit MulticastDelegate(Ref<detail::DelegateList> list) noexcept : list_(std::move(list)) {}
    Ref<detail::DelegateList> list_;
};

namespace detail {

// Boxing of the types TypeOf describes, exact both ways: unboxing raises InvalidCastError for a value of
// another kind (the bridge converts script values to the shape's types before it invokes).
template <class T>
struct Marshal {
    static Value Box(const T& v) { return Value(v); }
    static T Unbox(const Value& v) { return v.Get<T>(); }
};
template <class T>
struct Marshal<Ref<T>> {
    static Value Box(const Ref<T>& v) {
        if constexpr (std::is_base_of_v<Object, T>) {
            return Value(v);
        } else {
            ObjectRef o = AsObject(v);
            if (v && !o) {
                throw InvalidCastError("Failed to box reference of type '" +
                                       std::string(HostTypeName<T>::value) + "': it is not a host object.");
            }
            return Value(o);
        }
    }
    static Ref<T> Unbox(const Value& v) {
        if constexpr (std::is_base_of_v<Object, T>) {
            return v.GetObject<T>();
        } else {
            ObjectRef o = v.Get<ObjectRef>();
            if (!o) {
                return nullptr;
            }
            if (auto p = std::dynamic_pointer_cast<T>(o)) {
                return p;
            }
            throw InvalidCastError("Failed to cast object of type '" + o->TypeName() + "' to '" +
                                   std::string(HostTypeName<T>::value) + "'.");
        }
    }
};

// Unboxes `args` into `f`'s parameters and boxes its result.
template <class R, class... A, class F, std::size_t... I>
Value CallUnboxed(F& f, std::span<const Value> args, std::index_sequence<I...>) {
    if constexpr (std::is_void_v<R>) {
        std::invoke(f, Marshal<std::remove_cvref_t<A>>::Unbox(args[I])...);
        return Value();
    } else {
        return Marshal<R>::Box(std::invoke(f, Marshal<std::remove_cvref_t<A>>::Unbox(args[I])...));
    }
}

}  // namespace detail

template <class Sig>
class Delegate;

// The typed front. Parameters may be taken by value or by const reference; results are by value.
// Host-made members: a function pointer (identity: the pointer), a member function with its target
// (identity: the member pointer, on that target) or any other callable (identity: fresh, shared by the
// copies of this delegate).
template <class R, class... A>
class Delegate<R(A...)> {
    static_assert((... && (!std::is_lvalue_reference_v<A> || std::is_const_v<std::remove_reference_t<A>>)),
                  "delegate parameters are inputs: take them by value or const reference");

  public:
    using Signature = R(A...);

    static const ShapeRef& GetShape() { return ShapeOf<R(A...)>::Get(); }

    Delegate() noexcept = default;
    Delegate(std::nullptr_t) noexcept {}

    // A static function. Raises ArgumentNullError for a null pointer.
    Delegate(R (*fn)(A...)) : erased_(MakeStatic(fn)) {}

    // `method` called on `target`; the delegate keeps `target` alive. Raises ArgumentNullError for a
    // null target or method.
    template <class T, class C>
    requires std::is_base_of_v<C, T> && std::is_base_of_v<Object, T> Delegate(const Ref<T>& target,
                                                                              R (C::*method)(A...))
        : erased_(MakeBound(target, method)) {}
    template <class T, class C>
    requires std::is_base_of_v<C, T> && std::is_base_of_v<Object, T> Delegate(const Ref<T>& target,
                                                                              R (C::*method)(A...) const)
        : erased_(MakeBound(target, method)) {}

    // Any other callable; it is copied into the delegate.
    template <class F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, Delegate> &&
             !std::is_same_v<std::remove_cvref_t<F>, std::nullptr_t> && std::is_invocable_r_v<R, F&, A...>)
        Delegate(F&& callable)
        : erased_(Make(nullptr, FunctionId::Unique(), std::forward<F>(callable))) {}

    // The typed view of an erased delegate: null for null. Raises InvalidCastError when its shape is
    // not exactly this signature's.
    static Delegate From(const MulticastDelegate& erased) {
        if (erased && !(erased.GetShape() == *GetShape())) {
            throw InvalidCastError("Failed to convert delegate '" + erased.GetShape().ToString() +
                                   "': expected the shape '" + GetShape()->ToString() + "'.");
        }
        Delegate d;
        d.erased_ = erased;
        return d;
    }
    const MulticastDelegate& Erased() const noexcept { return erased_; }

    bool IsNull() const noexcept { return erased_.IsNull(); }
    explicit operator bool() const noexcept { return !erased_.IsNull(); }
    std::size_t MemberCount() const noexcept { return erased_.MemberCount(); }

    // Calls the members in order; returns the last one's result. Raises NullReferenceError for the null
    // delegate; a member's exception propagates and stops the rest.
    R Invoke(A... args) const {
        std::array<Value, sizeof...(A)> boxed{detail::Marshal<std::remove_cvref_t<A>>::Box(args)...};
        Value result = erased_.Invoke(boxed);
        if constexpr (!std::is_void_v<R>) {
            return detail::Marshal<R>::Unbox(result);
        }
    }

    friend Delegate operator+(const Delegate& a, const Delegate& b) {
        return FromSameShape(MulticastDelegate::Combine(a.erased_, b.erased_));
    }
    friend Delegate operator-(const Delegate& a, const Delegate& b) {
        return FromSameShape(MulticastDelegate::Remove(a.erased_, b.erased_));
    }
    Delegate& operator+=(const Delegate& other) { return *this = *this + other; }
    Delegate& operator-=(const Delegate& other) { return *this = *this - other; }
    friend bool operator==(const Delegate& a, const Delegate& b) noexcept { return a.erased_ == b.erased_; }

  private:
    static Delegate FromSameShape(MulticastDelegate erased) noexcept {
        Delegate d;
        d.erased_ = std::move(erased);
        return d;
    }

    template <class F>
    static MulticastDelegate Make(ObjectRef target, FunctionId id, F&& f) {
        return MulticastDelegate::Create(
            GetShape(), std::move(target), id,
            [fn = std::decay_t<F>(std::forward<F>(f))](std::span<const Value> args) mutable {
                return detail::CallUnboxed<R, A...>(fn, args, std::index_sequence_for<A...>{});
            });
    }

    static MulticastDelegate MakeStatic(R (*fn)(A...)) {
        ThrowIfNull(fn == nullptr, "fn");
        return Make(nullptr, FunctionId::Of(fn), fn);
    }

    template <class T, class M>
    static MulticastDelegate MakeBound(const Ref<T>& target, M method) {
        ThrowIfNull(target == nullptr, "target");
        ThrowIfNull(method == nullptr, "method");
        // The member's target reference keeps `self` alive for as long as the callable exists.
        T* self = target.get();
        return Make(target, FunctionId::Of(method),
                    [self, method](A... args) -> R { return (self->*method)(std::forward<A>(args)...); });
    }

    MulticastDelegate erased_;
};

}  // namespace gh::lang
