// Digests and checksums as lower-case hex text, and the CRC-32 as a number. Static members only.
//
// Threads: GetMD5Hash and GetCRC32Hash run through two shared hash objects (md5, crc32), so those
// calls must not overlap (the main thread's use). GetCrc keeps its state local and may run anywhere.
// Every hash starts from a fresh state, also after an earlier one on the same object failed.
#pragma once

#include <cstdint>
#include <span>

#include "platform/lang/Bytes.hpp"
#include "platform/lang/MemoryStream.hpp"
#include "platform/lang/Text.hpp"

namespace gh::services {

class CRC32;
class Md5;

class Utility {
  public:
    // 32 lower-case hex digits of the MD5 of the input's UTF-8 bytes, or of the stream's bytes from its
    // position to its end (the stream is left at its end). Raise ArgumentNullError for a null input;
    // a stream's own errors pass through unchanged.
    static lang::Text GetMD5Hash(const lang::Text& input);
    static lang::Text GetMD5Hash(const lang::Ref<lang::MemoryStream>& input);
    // The CRC-32 as 8 lower-case hex digits (leading zeros kept) of the input's UTF-8 bytes, of the
    // bytes, or of the stream's remaining bytes. Raise as GetMD5Hash.
    static lang::Text GetCRC32Hash(const lang::Text& input);
    static lang::Text GetCRC32Hash(const lang::Bytes& bytes);
    static lang::Text GetCRC32Hash(const lang::Ref<lang::MemoryStream>& input);
    // CRC32::Compute of the bytes. Raises ArgumentNullError for a null array.
    static std::uint32_t GetCrc(const lang::Bytes& bytes);

    // Whether `hash` is the MD5 / CRC-32 hex text of `input` (GetMD5Hash / GetCRC32Hash), compared
    // ordinally with ASCII letters in either case. A null hash gives false; a null input raises
    // ArgumentNullError.
    static bool VerifyMd5Hash(const lang::Text& input, const lang::Text& hash);
    static bool VerifyCrc32Hash(const lang::Text& input, const lang::Text& hash);

  private:
    // Two lower-case hex digits per byte, in order; a new text per call.
    static lang::Text ToHash(std::span<const std::uint8_t> data);
    static bool SameHexText(const lang::Text& computed, const lang::Text& hash) noexcept;

    static Md5 md5;
    static CRC32 crc32;
};

}  // namespace gh::services
