// Base64 with the standard alphabet of RFC 4648 and '=' padding, without line breaks.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace gh::services {

// Never fails (beyond allocation).
std::string EncodeBase64(std::span<const std::uint8_t> bytes);

// Strict: the text must be exactly what EncodeBase64 makes of some bytes, that is whole groups of
// four standard-alphabet characters, '=' only as the last one or two, the unused bits of the last
// group zero, and nothing else (no whitespace, no line breaks). Returns none for any other text;
// the empty text gives no bytes.
std::optional<std::vector<std::uint8_t>> DecodeBase64(std::string_view text);

}  // namespace gh::services
