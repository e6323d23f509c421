// Static state and the non-generic members of EncryptionMagic.
//
// The static fields are made at static initialisation from the generated build settings. _md5 owns
// one OpenSSL digest context that every hash re-initialises first, so a call after a failed one
// starts clean; _sb is emptied at every call. The derived key and IV live in a SecretBytes for the
// call only. DecryptDEString catches everything: its contract is to log and hand back its input.
#include "services/EncryptionMagic.hpp"

#include "gh/BuildSettings.hpp"
#include "platform/engine/Log.hpp"
#include "services/Base64.hpp"
#include "services/Des.hpp"
#include "services/KeyDerivation.hpp"
#include "services/Md5.hpp"
#include "services/TextCodec.hpp"

namespace gh::services {

namespace {

// The floor is enforced here, in DeriveKeyAndIv, because DerivePbkdf2HmacSha1 accepts a salt of
// any length, even an empty one.
constexpr std::size_t kMinimumSaltLength = 8;
constexpr char kDesErrorLine[] = "StringEncrypt/DecryptDES()/ Decrypt error!";

}  // namespace

std::int32_t EncryptionMagic::Iterations = 2;
std::int32_t EncryptionMagic::KeySize = 256;
lang::Bytes EncryptionMagic::Salt = lang::Bytes::From(build::kDefaultSalt);
// Construction does not raise: if OpenSSL has no MD5 to give, the first MD5 call raises
// CipherError instead.
Md5 EncryptionMagic::_md5;
std::string EncryptionMagic::_sb;
lang::Bytes EncryptionMagic::Keys = lang::Bytes::From(build::kDesIv);

// Checks password, salt, iteration count and key size in that order, then fills one buffer with
// key and IV. `keyLength` is set only once every check has passed, and tells Transform where the
// key ends and the IV begins.
SecretBytes EncryptionMagic::DeriveKeyAndIv(const lang::Text& password, const lang::Bytes& salt,
                                            bool (*validKeyLength)(std::size_t), std::size_t& keyLength) {
    if (password.IsNull()) {
        throw lang::ArgumentNullError("Failed to derive key 'PBKDF2-HMAC-SHA1': the password is null.");
    }
    // Only a null salt falls back to Salt; a caller's salt that is too short raises below and is
    // not replaced.
    const lang::Bytes& useSalt = salt.IsNull() ? Salt : salt;
    if (useSalt.IsNull()) {
        throw lang::ArgumentNullError("Failed to derive key 'PBKDF2-HMAC-SHA1': the salt and Salt are null.");
    }
    if (useSalt.Length() < kMinimumSaltLength) {
        throw lang::ArgumentError("Failed to derive key 'PBKDF2-HMAC-SHA1': the salt has " +
                                  std::to_string(useSalt.Length()) + " bytes, fewer than 8.");
    }
    // Read once into a local, so the value checked is the value used; KeySize is treated the same
    // way.
    const std::int32_t iterations = Iterations;
    if (iterations < 1) {
        throw lang::ArgumentError("Failed to derive key 'PBKDF2-HMAC-SHA1': Iterations is " +
                                  std::to_string(iterations) + ", below 1.");
    }
    const std::int32_t keySize = KeySize;
    // Integer division drops the remainder: 256 gives 32 bytes, 263 also gives 32, and 255 gives
    // 31, which AES refuses. The test for zero or below comes before the cast, which would turn a
    // negative count into a huge unsigned one.
    const std::int32_t keyBytes = keySize / 8;
    if (keyBytes <= 0 || !validKeyLength(static_cast<std::size_t>(keyBytes))) {
        throw lang::CipherError("Failed to key the cipher: KeySize " + std::to_string(keySize) +
                                " gives no valid key length.");
    }
    keyLength = static_cast<std::size_t>(keyBytes);
    // With KeySize 256 this is 32 + 16 = 48 bytes. If the derivation raises, the buffer's
    // destructor still wipes whatever was written.
    SecretBytes stream(keyLength + kIvLength);
    DerivePbkdf2HmacSha1(Utf8Bytes(password.View()), useSalt.Span(), iterations, stream.Span());
    return stream;
}

// Transform calls this only after the cipher is keyed, so a bad password, salt or setting is
// reported ahead of null data.
void EncryptionMagic::ThrowNullData(bool encrypt) {
    throw lang::ArgumentNullError(encrypt ? "Failed to encipher 'bytes': the array is null."
                                          : "Failed to decipher 'encrypted': the array is null.");
}

lang::Text EncryptionMagic::MD5(const lang::Text& input) {
    if (input.IsNull()) {
        throw lang::ArgumentNullError("Failed to compute digest 'MD5': the input text is null.");
    }
    return MD5Of(Utf8Bytes(input.View()));
}

lang::Text EncryptionMagic::MD5(const lang::Bytes& input) {
    if (input.IsNull()) {
        throw lang::ArgumentNullError("Failed to compute digest 'MD5': the input array is null.");
    }
    return MD5Of(input.Span());
}

lang::Text EncryptionMagic::MD5Of(std::span<const std::uint8_t> input) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    const lang::Bytes digest = _md5.ComputeHash(input);
    // The buffer is shared by all calls, so the previous digest's text must go before the new
    // digits are appended.
    _sb.clear();
    for (std::uint8_t b : digest.Span()) {
        // High half first, so the byte 0x3F becomes "3F" and 16 digest bytes become 32 digits.
        _sb += kHex[b >> 4];
        _sb += kHex[b & 15];
    }
    return lang::Text(_sb);
}

lang::Text EncryptionMagic::StringToBase64(const lang::Text& input) {
    if (input.IsNullOrEmpty()) {
        return input;
    }
    return lang::Text(EncodeBase64(Utf8Bytes(input.View())));
}

lang::Text EncryptionMagic::Base64ToString(const lang::Text& input) {
    if (input.IsNullOrEmpty()) {
        return input;
    }
    const auto bytes = DecodeBase64(input.View());
    if (!bytes) {
        return input;
    }
    return lang::Text(DecodeDefaultCodec(*bytes));
}

lang::Text EncryptionMagic::DecryptDEString(const lang::Text& decryptString, const lang::Text& key) {
    // The errors raised inside this block never reach the caller; they only lead to the shared
    // failure path below.
    try {
        if (decryptString.IsNull() || key.IsNull()) {
            throw lang::ArgumentNullError("Failed to decipher stored string: text or key is null.");
        }
        const auto cipherText = DecodeBase64(decryptString.View());
        if (!cipherText) {
            throw lang::FormatError("Failed to decode 'decryptString': not Base64.");
        }
        // DesCbcDecrypt itself checks that key and IV are 8 bytes each and raises otherwise, which
        // ends in the same catch.
        return lang::Text(
            DecodeUtf8Replacing(DesCbcDecrypt(Utf8Bytes(key.View()), Keys.Span(), *cipherText)));
    } catch (...) {
        // The line is fixed text, so neither the key, the stored string nor the error's own
        // message gets into the log.
        engine::Log::Error(kDesErrorLine);
        return decryptString;
    }
}

}  // namespace gh::services
