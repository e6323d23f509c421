/*
 * Derives bytes with OpenSSL's PBKDF2 in one call, writing straight into the caller's span and
 * keeping no state between calls. Arguments are checked before OpenSSL sees them, and a refusal by
 * OpenSSL becomes a CipherError.
 */
#include "services/KeyDerivation.hpp"

#include <openssl/evp.h>

#include <climits>
#include <string>

#include "platform/lang/Error.hpp"
#include "services/detail/OpenSslError.hpp"

namespace gh::services {

void DerivePbkdf2HmacSha1(std::span<const std::uint8_t> password, std::span<const std::uint8_t> salt,
                          std::int32_t iterations, std::span<std::uint8_t> out) {
    if (iterations < 1) {
        throw lang::ArgumentError("Failed to derive key 'PBKDF2-HMAC-SHA1': the iteration count " +
                                  std::to_string(iterations) + " is below 1.");
    }
    // OpenSSL takes these lengths as int, so a larger size would be cut or turn negative in the
    // casts below.
    if (password.size() > INT_MAX || salt.size() > INT_MAX || out.size() > INT_MAX) {
        throw lang::ArgumentError(
            "Failed to derive key 'PBKDF2-HMAC-SHA1': an input or the output is too long.");
    }
    // Comes after the checks, so a bad iteration count raises even when no output is asked for.
    if (out.empty()) {
        return;
    }
    // OpenSSL takes pointers even for empty inputs.
    static const unsigned char kNothing = 0;
    const auto* pass = password.empty() ? &kNothing : password.data();
    const auto* saltData = salt.empty() ? &kNothing : salt.data();
    if (PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(pass), static_cast<int>(password.size()), saltData,
                          static_cast<int>(salt.size()), iterations, EVP_sha1(), static_cast<int>(out.size()),
                          out.data()) != 1) {
        throw lang::CipherError("Failed to derive key 'PBKDF2-HMAC-SHA1': " +
                                detail::TakeOpenSslErrors("OpenSSL refused the derivation") + ".");
    }
}

}  // namespace gh::services
