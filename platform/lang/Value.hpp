// Boxed values: the dynamically typed value that crosses host, delegate and script boundaries.
// Boxing a null text, null array or null object gives the null value, as boxing a null reference
// does; so IsNull() is the one null test.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <variant>

#include "platform/lang/Bytes.hpp"
#include "platform/lang/Error.hpp"
#include "platform/lang/Object.hpp"
#include "platform/lang/Text.hpp"

namespace gh::lang {

class Value {
  public:
    enum class Kind : std::uint8_t {
        Null,
        Bool,
        Int32,
        UInt32,
        Int64,
        UInt64,
        Float,
        Double,
        Char,
        Text,
        Bytes,
        Object
    };

    Value() noexcept : v_() {}
    Value(std::nullptr_t) noexcept : v_() {}
    Value(const Value& o) : v_(o.v_) {}
    Value(Value&& o) noexcept : v_(std::move(o.v_)) {}
    Value& operator=(const Value& o) {
        v_ = o.v_;
        return *this;
    }
    Value& operator=(Value&& o) noexcept {
        v_ = std::move(o.v_);
        return *this;
    }
    // Null and scalars hold nothing to release: only texts, arrays and objects run the variant's
    // destructor (which otherwise dispatches through a table for every value).
    ~Value() {
        if (v_.index() >= static_cast<std::size_t>(Kind::Text)) {
            v_.~Storage();
        }
    }
    Value(bool v) noexcept : v_(v) {}
    Value(std::int32_t v) noexcept : v_(v) {}
    Value(std::uint32_t v) noexcept : v_(v) {}
    Value(std::int64_t v) noexcept : v_(v) {}
    Value(std::uint64_t v) noexcept : v_(v) {}
    Value(float v) noexcept : v_(v) {}
    Value(double v) noexcept : v_(v) {}
    Value(char16_t v) noexcept : v_(v) {}
    Value(Text v) noexcept : v_() {
        if (!v.IsNull()) {
            v_ = std::move(v);
        }
    }
    Value(const char* v) : Value(Text(v)) {}
    Value(Bytes v) noexcept : v_() {
        if (!v.IsNull()) {
            v_ = std::move(v);
        }
    }
    // Any host object reference; a null reference gives the null value.
    template <class T, class = std::enable_if_t<std::is_base_of_v<Object, T>>>
    Value(Ref<T> v) noexcept : v_() {
        if (v) {
            v_.template emplace<ObjectRef>(std::move(v));
        }
    }

    Kind GetKind() const noexcept { return static_cast<Kind>(v_.index()); }
    bool IsNull() const noexcept { return v_.index() == 0; }

    template <class T>
    bool Is() const noexcept {
        return std::holds_alternative<T>(v_);
    }
    // The boxed value as exactly T (no numeric conversion); raises InvalidCastError otherwise.
    // Get<Text>, Get<Bytes> and Get<ObjectRef> of the null value give the null text, array or object.
    template <class T>
    T Get() const {
        if constexpr (std::is_same_v<T, Text> || std::is_same_v<T, Bytes> || std::is_same_v<T, ObjectRef>) {
            if (IsNull()) {
                return T();
            }
        }
        if (const T* p = std::get_if<T>(&v_)) {
            return *p;
        }
        throw InvalidCastError("Failed to unbox value: it holds " + std::string(KindName(GetKind())) +
                               ", not the requested type.");
    }
    // The boxed object cast to T: null for the null value; InvalidCastError when the value is not
    // an object of type T.
    template <class T>
    Ref<T> GetObject() const {
        ObjectRef o = Get<ObjectRef>();
        if (!o) {
            return nullptr;
        }
        if (auto p = std::dynamic_pointer_cast<T>(o)) {
            return p;
        }
        throw InvalidCastError("Failed to cast object of type '" + o->TypeName() + "'.");
    }

    static const char* KindName(Kind k) noexcept;

    // Same kind and same value; objects compare with Equals, arrays by identity.
    friend bool operator==(const Value& a, const Value& b);

  private:
    using Storage = std::variant<std::monostate, bool, std::int32_t, std::uint32_t, std::int64_t,
                                 std::uint64_t, float, double, char16_t, Text, Bytes, ObjectRef>;
    union {
        Storage v_;  // always alive; destroyed by hand (see the destructor)
    };
};

}  // namespace gh::lang
