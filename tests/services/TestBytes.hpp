// Hex and byte helpers for the service tests.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace gh::services::test {

// Accepts digits of either case and throws on any other character within a pair.
inline std::vector<std::uint8_t> FromHex(std::string_view hex) {
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        throw std::invalid_argument("bad hex digit");
    };
    std::vector<std::uint8_t> bytes;
    // Adding to i, not subtracting from the unsigned size, keeps an empty text from wrapping the
    // bound.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        // The first digit is the high half: "a5" gives 10 * 16 + 5 = 165.
        bytes.push_back(static_cast<std::uint8_t>(nibble(hex[i]) << 4 | nibble(hex[i + 1])));
    }
    return bytes;
}

// Writes two lower-case digits per byte, so 10 becomes "0a" and FromHex can read the result back.
inline std::string ToHex(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (std::uint8_t b : bytes) {
        hex += kDigits[b >> 4];
        hex += kDigits[b & 15];
    }
    return hex;
}

// Returns a view, not a copy, so the text's storage must outlive the span.
inline std::span<const std::uint8_t> AsBytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

inline std::vector<std::uint8_t> Pattern(std::size_t length) {
    std::vector<std::uint8_t> bytes(length);
    for (std::size_t i = 0; i < length; ++i) {
        // The cast keeps the low eight bits: 3, 10, 17 and so on, with index 36 giving 255 and
        // index 37 giving 6.
        bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
    }
    return bytes;
}

}  // namespace gh::services::test
