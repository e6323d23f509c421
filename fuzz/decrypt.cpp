// The assembly decipher on arbitrary bytes under a fixed password and salt. Bytes that decipher must be
// exactly what enciphering the plain text again gives (the padding is checked in full); anything else
// must raise CipherError.
#include <algorithm>
#include <span>

#include "fuzz/FuzzSupport.hpp"
#include "fuzz/Targets.hpp"
#include "platform/lang/Error.hpp"
#include "services/EncryptionMagic.hpp"

namespace gh::fuzz::decrypt {

// The seeds in corpus/decrypt were made with: hostpack encrypt --password fuzz-password
// --salt-hex 66757a7a2d73616c742d313233343536 IN OUT
constexpr std::string_view kPassword = "fuzz-password";
constexpr std::string_view kSalt = "fuzz-salt-123456";

int FuzzOne(const std::uint8_t* data, std::size_t size) {
    const lang::Bytes encrypted = lang::Bytes::From(std::span<const std::uint8_t>(data, size));
    const lang::Text password(kPassword);
    const lang::Bytes salt = lang::Bytes::From(kSalt);
    lang::Bytes plain;
    try {
        plain = services::EncryptionMagic::Decrypt(encrypted, password, salt);
    } catch (const lang::CipherError&) {
        return 0;
    }
    const lang::Bytes again = services::EncryptionMagic::Encrypt(plain, password, salt);
    if (!std::ranges::equal(again.Span(), encrypted.Span())) {
        Fail("deciphered bytes do not encipher back to the input");
    }
    return 0;
}

}  // namespace gh::fuzz::decrypt
