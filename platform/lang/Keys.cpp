// Hashing and ordering of boxed keys, by kind: a boxed int and a boxed long are different keys, as they
// are unequal values.
#include "platform/lang/Keys.hpp"

namespace gh::lang {

namespace {

template <class T>
std::size_t Mix(Value::Kind kind, const T& v) {
    // Adding the kind usually separates equal numbers of different kinds, such as int 5 and long
    // 5, which operator== holds unequal. The unsigned arithmetic may wrap, which does no harm to a
    // hash.
    return std::hash<T>{}(v)*31u + static_cast<std::size_t>(kind);
}

template <class T>
int Order(const T& a, const T& b) {
    // Uses only operator<, so one template serves numbers and texts, and no subtraction can
    // overflow at the ends of an integer range. Order(3, 7) gives -1, Order(7, 3) gives 1, and
    // equal values give 0.
    return a < b ? -1 : b < a ? 1 : 0;
}

}  // namespace

// Must stay in step with operator== in Lang.cpp: values equal there have to hash alike here, or a
// hashed lookup would miss a stored key. A new kind needs its own case.
std::size_t HashOf(const Value& v) {
    switch (v.GetKind()) {
        case Value::Kind::Null:
            return 0;
        case Value::Kind::Bool:
            return Mix(v.GetKind(), v.Get<bool>());
        case Value::Kind::Int32:
            return Mix(v.GetKind(), v.Get<std::int32_t>());
        case Value::Kind::UInt32:
            return Mix(v.GetKind(), v.Get<std::uint32_t>());
        case Value::Kind::Int64:
            return Mix(v.GetKind(), v.Get<std::int64_t>());
        case Value::Kind::UInt64:
            return Mix(v.GetKind(), v.Get<std::uint64_t>());
        case Value::Kind::Float:
            return Mix(v.GetKind(), v.Get<float>());
        case Value::Kind::Double:
            return Mix(v.GetKind(), v.Get<double>());
        case Value::Kind::Char:
            return Mix(v.GetKind(), v.Get<char16_t>());
        case Value::Kind::Text:
            return Mix(v.GetKind(), v.Get<Text>());
        case Value::Kind::Bytes:
            // Hashes the address of the array's data and never reads the contents, so two separate
            // non-empty arrays with the same bytes count as different keys.
            return Mix(v.GetKind(), static_cast<const void*>(v.Get<Bytes>().Data()));
        case Value::Kind::Object: {
            ObjectRef o = v.Get<ObjectRef>();
            // The object supplies the whole hash, without the kind mixed in. Its GetHashCode has
            // to agree with ObjectEquals, which operator== uses for objects.
            return o->GetHashCode();
        }
    }
    return 0;
}

int CompareValues(const Value& a, const Value& b) {
    // Kinds are compared first and nothing is converted: int 1 against long 1 goes straight to the
    // error below.
    if (a.GetKind() == b.GetKind()) {
        switch (a.GetKind()) {
            case Value::Kind::Bool:
                return Order(a.Get<bool>(), b.Get<bool>());
            case Value::Kind::Int32:
                return Order(a.Get<std::int32_t>(), b.Get<std::int32_t>());
            case Value::Kind::UInt32:
                return Order(a.Get<std::uint32_t>(), b.Get<std::uint32_t>());
            case Value::Kind::Int64:
                return Order(a.Get<std::int64_t>(), b.Get<std::int64_t>());
            case Value::Kind::UInt64:
                return Order(a.Get<std::uint64_t>(), b.Get<std::uint64_t>());
            case Value::Kind::Float:
                return Order(a.Get<float>(), b.Get<float>());
            case Value::Kind::Double:
                return Order(a.Get<double>(), b.Get<double>());
            case Value::Kind::Char:
                return Order(a.Get<char16_t>(), b.Get<char16_t>());
            case Value::Kind::Text:
                return Order(a.Get<Text>(), b.Get<Text>());
            // Null, byte arrays and objects end here even when both sides have the same kind, so
            // comparing null with null raises too.
            default:
                break;
        }
    }
    throw ArgumentError(std::string("Failed to compare keys: ") + Value::KindName(a.GetKind()) + " and " +
                        Value::KindName(b.GetKind()) + " have no common order.");
}

}  // namespace gh::lang
