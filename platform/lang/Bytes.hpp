// Nullable, shared, mutable byte array. Copies share one buffer (like an array reference): a change
// through one copy is seen by all. Equality is identity; SameContent compares bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace gh::lang {

class Bytes {
  public:
    // The null array.
    Bytes() noexcept = default;
    Bytes(std::nullptr_t) noexcept {}
    // A new zero-filled array of `length` bytes.
    explicit Bytes(std::size_t length) : p_(std::make_shared<std::vector<std::uint8_t>>(length)) {}
    // Takes over the vector's bytes.
    explicit Bytes(std::vector<std::uint8_t> v)
        : p_(std::make_shared<std::vector<std::uint8_t>>(std::move(v))) {}

    static Bytes From(std::span<const std::uint8_t> data) {
        return Bytes(std::vector<std::uint8_t>(data.begin(), data.end()));
    }
    static Bytes From(std::string_view data) {
        return Bytes(std::vector<std::uint8_t>(data.begin(), data.end()));
    }

    bool IsNull() const noexcept { return !p_; }
    // Length in bytes; raises NullReferenceError for the null array.
    std::size_t Length() const { return Vector().size(); }
    // The bytes; an empty span for the null array.
    std::span<std::uint8_t> Span() const noexcept {
        return p_ ? std::span<std::uint8_t>(*p_) : std::span<std::uint8_t>();
    }
    std::uint8_t* Data() const noexcept { return p_ ? p_->data() : nullptr; }
    // The underlying vector; raises NullReferenceError for the null array.
    std::vector<std::uint8_t>& Vector() const;
    // Element access with bounds check (IndexOutOfRangeError; NullReferenceError for null).
    std::uint8_t& At(std::size_t i) const;
    // The bytes as a string_view (empty for null).
    std::string_view AsStringView() const noexcept {
        return p_ ? std::string_view(reinterpret_cast<const char*>(p_->data()), p_->size())
                  : std::string_view();
    }

    // Identity, as for array references.
    friend bool operator==(const Bytes& a, const Bytes& b) noexcept { return a.p_ == b.p_; }
    // Both null, or both non-null with equal bytes.
    static bool SameContent(const Bytes& a, const Bytes& b) noexcept {
        if (!a.p_ || !b.p_) {
            return !a.p_ && !b.p_;
        }
        return *a.p_ == *b.p_;
    }

  private:
    std::shared_ptr<std::vector<std::uint8_t>> p_;
};

}  // namespace gh::lang
