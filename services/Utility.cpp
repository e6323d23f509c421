// The shared hash objects and the hex text. The objects are made at static initialisation; each call
// hands its whole input to one ComputeHash, which starts the object afresh.
#include "services/Utility.hpp"

#include <string>

#include "platform/lang/Error.hpp"
#include "services/CRC32.hpp"
#include "services/Md5.hpp"
#include "services/TextCodec.hpp"

namespace gh::services {

namespace {
// Gives a view into the text's own bytes, not a copy, so the text must outlive the hashing. The
// digest name serves only the error message.
std::span<const std::uint8_t> TextBytes(const lang::Text& input, const char* digest) {
    if (input.IsNull()) {
        throw lang::ArgumentNullError(std::string("Failed to compute digest '") + digest +
                                      "': the input text is null.");
    }
    return Utf8Bytes(input.View());
}
}  // namespace

Md5 Utility::md5;
CRC32 Utility::crc32;

lang::Text Utility::GetMD5Hash(const lang::Text& input) {
    return ToHash(md5.ComputeHash(TextBytes(input, "MD5")).Span());
}

lang::Text Utility::GetMD5Hash(const lang::Ref<lang::MemoryStream>& input) {
    return ToHash(md5.ComputeHash(input).Span());
}

lang::Text Utility::GetCRC32Hash(const lang::Text& input) {
    return ToHash(crc32.ComputeHash(TextBytes(input, "CRC-32")).Span());
}

lang::Text Utility::GetCRC32Hash(const lang::Bytes& bytes) {
    return ToHash(crc32.ComputeHash(bytes).Span());
}

lang::Text Utility::GetCRC32Hash(const lang::Ref<lang::MemoryStream>& input) {
    return ToHash(crc32.ComputeHash(input).Span());
}

std::uint32_t Utility::GetCrc(const lang::Bytes& bytes) {
    return CRC32::Compute(bytes);
}

bool Utility::VerifyMd5Hash(const lang::Text& input, const lang::Text& hash) {
    // The input is hashed before `hash` is looked at, so a null input raises even when `hash` is
    // null as well.
    return SameHexText(GetMD5Hash(input), hash);
}

bool Utility::VerifyCrc32Hash(const lang::Text& input, const lang::Text& hash) {
    return SameHexText(GetCRC32Hash(input), hash);
}

// The high four bits come first, so byte 0xC5 gives "c5" and 0x0A gives "0a". Each byte yields two
// digits, which is why 16 bytes of MD5 make 32 characters.
lang::Text Utility::ToHash(std::span<const std::uint8_t> data) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(data.size() * 2);
    for (std::uint8_t b : data) {
        text += kDigits[b >> 4];
        text += kDigits[b & 15];
    }
    return lang::Text(std::move(text));
}

bool Utility::SameHexText(const lang::Text& computed, const lang::Text& hash) noexcept {
    const std::string_view a = computed.View(), b = hash.View();
    // Equal lengths let the loop index both views with one counter. They also rule out a hash with
    // surrounding spaces or a dropped leading zero.
    if (hash.IsNull() || a.size() != b.size()) {
        return false;
    }
    // Folds only A to Z, whatever the culture: 'C' becomes 'c', while digits and other bytes stay
    // as they are. Thus "0AfF" equals "0aff".
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (fold(a[i]) != fold(b[i])) {
            return false;
        }
    }
    return true;
}

}  // namespace gh::services
