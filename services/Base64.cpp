/*
 * Converts between bytes and Base64 text, three bytes to four characters at a time, through a
 * 24-bit group. Both directions rest on one alphabet: encoding indexes it, decoding uses a reverse
 * table built from it at compile time. Decoding stops at the first fault and returns none, never a
 * partial result.
 */
#include "services/Base64.hpp"

#include <array>

namespace gh::services {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Real values end at 63, so this cannot be mistaken for one.
constexpr std::uint8_t kInvalid = 0xFF;

constexpr std::array<std::uint8_t, 256> MakeDecodeTable() {
    std::array<std::uint8_t, 256> table{};
    table.fill(kInvalid);
    for (std::uint8_t i = 0; i < 64; ++i) {
        table[static_cast<unsigned char>(kAlphabet[i])] = i;
    }
    return table;
}
constexpr auto kDecode = MakeDecodeTable();

}  // namespace

std::string EncodeBase64(std::span<const std::uint8_t> bytes) {
    std::string text;
    // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
    text.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t group =
            (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        text += kAlphabet[(group >> 18) & 63];
        text += kAlphabet[(group >> 12) & 63];
        text += kAlphabet[(group >> 6) & 63];
        text += kAlphabet[group & 63];
    }
    // One or two bytes may remain, with the missing ones taken as zero: the single byte 0x4D
    // becomes "TQ==".
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        const std::uint32_t group =
            (std::uint32_t{bytes[i]} << 16) | (rest == 2 ? std::uint32_t{bytes[i + 1]} << 8 : 0);
        text += kAlphabet[(group >> 18) & 63];
        text += kAlphabet[(group >> 12) & 63];
        text += rest == 2 ? kAlphabet[(group >> 6) & 63] : '=';
        text += '=';
    }
    return text;
}

std::optional<std::vector<std::uint8_t>> DecodeBase64(std::string_view text) {
    if (text.size() % 4 != 0) {
        return std::nullopt;
    }
    // At most two trailing '=' count as padding. Any other '=' reaches the table, where it is
    // invalid, so "====" is refused.
    std::size_t padding = 0;
    if (!text.empty() && text.back() == '=') {
        padding = text[text.size() - 2] == '=' ? 2 : 1;
    }
    std::vector<std::uint8_t> bytes;
    bytes.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        const std::size_t significant = last ? 4 - padding : 4;
        std::uint32_t group = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            std::uint8_t value = 0;
            if (k < significant) {
                value = kDecode[static_cast<unsigned char>(text[i + k])];
                if (value == kInvalid) {
                    return std::nullopt;
                }
            }
            // Padding positions shift in zeros, so the group spans 24 bits and the byte shifts
            // below hold for the last group too.
            group = (group << 6) | value;
        }
        // Two significant characters give one byte, three give two. "TQ==" makes group 0x4D0000
        // and passes, while "TR==" makes 0x4D1000 and is refused for its leftover bits.
        bytes.push_back(static_cast<std::uint8_t>(group >> 16));
        if (significant >= 3) {
            bytes.push_back(static_cast<std::uint8_t>(group >> 8));
        }
        if (significant == 4) {
            bytes.push_back(static_cast<std::uint8_t>(group));
        }
        // The bits the padding leaves unused must be zero, so one text decodes to one array only.
        if ((significant == 2 && (group & 0xFFFF) != 0) || (significant == 3 && (group & 0xFF) != 0)) {
            return std::nullopt;
        }
    }
    return bytes;
}

}  // namespace gh::services
