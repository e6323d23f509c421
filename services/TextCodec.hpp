// Reading bytes as text. The host's text is UTF-8 throughout (lang::Text), so bytes that are not
// well-formed UTF-8 are repaired on the way in rather than stored as they are.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace gh::services {

// The UTF-8 bytes of a text, viewed in place.
inline std::span<const std::uint8_t> Utf8Bytes(std::string_view text) noexcept {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The bytes as UTF-8 text, each maximal ill-formed subsequence (as the Unicode standard defines it:
// the longest prefix of a well-formed sequence, or else one byte) replaced by U+FFFD. Well-formed
// input comes back unchanged. Never fails (beyond allocation).
std::string DecodeUtf8Replacing(std::span<const std::uint8_t> bytes);

// The platform's default text codec. On the platforms this host runs on (Linux, Android, iOS,
// macOS) it is UTF-8, and ill-formed input is decoded with replacement characters, so this is
// DecodeUtf8Replacing.
inline std::string DecodeDefaultCodec(std::span<const std::uint8_t> bytes) {
    return DecodeUtf8Replacing(bytes);
}

}  // namespace gh::services
