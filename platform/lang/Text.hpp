// Nullable, immutable UTF-8 text. Null and empty differ; copies share one buffer, so passing Text
// by value is cheap. Length() counts bytes; text is never re-encoded.
#pragma once

#include <compare>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

namespace gh::lang {

class Text {
  public:
    // The null text.
    Text() noexcept = default;
    Text(std::nullptr_t) noexcept {}
    // A null pointer gives the null text.
    Text(const char* s) : Text(s ? Text(std::string_view(s)) : Text()) {}
    Text(std::string s) : s_(std::make_shared<const std::string>(std::move(s))) {}
    Text(std::string_view s) : s_(std::make_shared<const std::string>(s)) {}

    static Text Null() noexcept { return Text(); }
    static const Text& Empty();

    bool IsNull() const noexcept { return !s_; }
    bool IsNullOrEmpty() const noexcept { return !s_ || s_->empty(); }
    // The bytes; an empty view for the null text.
    std::string_view View() const noexcept { return s_ ? std::string_view(*s_) : std::string_view(); }
    // The bytes; raises NullReferenceError for the null text.
    const std::string& Str() const;
    // Length in UTF-8 bytes; raises NullReferenceError for the null text.
    std::size_t Length() const { return Str().size(); }

    // The text with `pad` added on the left (PadLeft) or right (PadRight) until it holds `totalWidth`
    // characters (code points); the text itself when it holds that many already. Raises
    // NullReferenceError for the null text, ArgumentError for a negative width or a lone surrogate pad.
    Text PadLeft(std::int32_t totalWidth, char16_t pad) const;
    Text PadRight(std::int32_t totalWidth, char16_t pad) const;

    // Null equals only null; otherwise ordinal byte comparison.
    friend bool operator==(const Text& a, const Text& b) noexcept {
        if (!a.s_ || !b.s_) {
            return !a.s_ && !b.s_;
        }
        return *a.s_ == *b.s_;
    }
    // Null orders before every text.
    friend std::strong_ordering operator<=>(const Text& a, const Text& b) noexcept {
        if (!a.s_ || !b.s_) {
            return (a.s_ != nullptr) <=> (b.s_ != nullptr);
        }
        return a.s_->compare(*b.s_) <=> 0;
    }
    // Writes "null" for the null text (diagnostics only).
    friend std::ostream& operator<<(std::ostream& os, const Text& t) {
        return t.IsNull() ? os << "null" : os << *t.s_;
    }

  private:
    std::shared_ptr<const std::string> s_;
};

}  // namespace gh::lang

template <>
struct std::hash<gh::lang::Text> {
    std::size_t operator()(const gh::lang::Text& t) const noexcept {
        return t.IsNull() ? 0x9e3779b9u : std::hash<std::string_view>{}(t.View());
    }
};
