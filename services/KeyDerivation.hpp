// PBKDF2 (RFC 2898) with HMAC-SHA1 as its pseudo-random function. The bare derivation: it applies
// no policy of its own on salt length (callers that need one check it themselves).
#pragma once

#include <cstdint>
#include <span>

namespace gh::services {

// Fills `out` with the first out.size() bytes of the PBKDF2-HMAC-SHA1 stream over `password`,
// `salt` and `iterations`; a longer output extends a shorter one, so one call can be cut into key and IV.
// Raises ArgumentError when iterations < 1 or a length exceeds INT_MAX, CipherError when OpenSSL fails.
void DerivePbkdf2HmacSha1(std::span<const std::uint8_t> password, std::span<const std::uint8_t> salt,
                          std::int32_t iterations, std::span<std::uint8_t> out);

}  // namespace gh::services
