// The host's ciphers and digests, and the formats they define: the enciphered script assembly
// (Encrypt/Decrypt), the DES stored string (DecryptDEString), MD5 as upper-case hex text, and
// Base64 text of a string both ways. Static members only; scripts reach them by reflection, so the
// members stay plain statics with these exact names.
//
// Enciphered assembly: the cipher text alone (no header, IV, length or tag) of AES-CBC with PKCS#7
// padding. Key and IV are one PBKDF2-HMAC-SHA1 stream over the password's UTF-8 bytes, the salt
// (the caller's, or Salt) and Iterations: its first KeySize/8 bytes are the key, the next 16 the IV.
//
// Threads: Iterations, KeySize and Salt are plain fields, read afresh at every call; whoever
// changes them does so while no call runs. MD5 shares one digest object and one text buffer, so
// MD5 calls must not overlap (the hosts call it from the main thread). Every other member keeps its
// working state local to the call.
#pragma once

#include <cstdint>
#include <string>

#include "platform/lang/Bytes.hpp"
#include "platform/lang/Error.hpp"
#include "platform/lang/Text.hpp"
#include "services/Aes.hpp"
#include "services/SecretBytes.hpp"
#include "services/SymmetricCipher.hpp"

namespace gh::services {

class Md5;

class EncryptionMagic {
  public:
    EncryptionMagic() noexcept = default;

    // Iteration count of the key derivation (2).
    static std::int32_t Iterations;
    // AES key size in bits (256); the key is KeySize / 8 bytes, rounded toward zero.
    static std::int32_t KeySize;
    // Default salt when a caller passes none: the deployment's 16-byte build setting.
    static lang::Bytes Salt;

    // Enciphers `bytes` under `password` and `salt` (null: Salt). Returns a new array of whole
    // 16-byte blocks, 1 to 16 bytes longer than `bytes`; equal inputs and settings give equal bytes.
    // Raises ArgumentNullError for a null password, null bytes or no salt at all; ArgumentError for
    // a salt under 8 bytes or Iterations below 1; CipherError for a KeySize that gives no AES key
    // length (16, 24 or 32 bytes). Key and IV are wiped before it returns or raises.
    static lang::Bytes Encrypt(const lang::Bytes& bytes, const lang::Text& password,
                               const lang::Bytes& salt = nullptr) {
        return Encrypt<Aes>(bytes, password, salt);
    }
    // Deciphers what Encrypt made with the same password, salt and settings; returns the plain text
    // as a new array. Raises as Encrypt, and CipherError when the length is not whole blocks or the
    // padding does not check (the only sign of a wrong password or salt: the format has no tag).
    static lang::Bytes Decrypt(const lang::Bytes& encrypted, const lang::Text& password,
                               const lang::Bytes& salt = nullptr) {
        return Decrypt<Aes>(encrypted, password, salt);
    }

    // The IV length of the enciphered format, whatever the cipher type.
    static constexpr std::size_t kIvLength = 16;

    // The same over any cipher type, made without arguments, switched to CBC and keyed with
    // KeySize/8 bytes of key and the next kIvLength bytes of the stream as IV. Raises as above, and
    // whatever the cipher's SetIv raises for an IV it cannot take (in practice a cipher with a
    // 128-bit block is needed).
    template <SymmetricCipher Cipher>
    static lang::Bytes Encrypt(const lang::Bytes& bytes, const lang::Text& password,
                               const lang::Bytes& salt) {
        return Transform<Cipher>(true, bytes, password, salt);
    }
    template <SymmetricCipher Cipher>
    static lang::Bytes Decrypt(const lang::Bytes& encrypted, const lang::Text& password,
                               const lang::Bytes& salt) {
        return Transform<Cipher>(false, encrypted, password, salt);
    }

    // 32 upper-case hex digits of the MD5 of the input's UTF-8 bytes. Raises ArgumentNullError
    // for a null input. Uses the shared digest and buffer: one thread at a time.
    static lang::Text MD5(const lang::Text& input);
    // 32 upper-case hex digits of the MD5 of the input. As above.
    static lang::Text MD5(const lang::Bytes& input);

    // Base64 of the input's UTF-8 bytes; a null or empty input comes back as it is. Never raises.
    static lang::Text StringToBase64(const lang::Text& input);
    // The decoded bytes read in the platform's default codec (UTF-8, ill-formed sequences replaced
    // by U+FFFD: see TextCodec.hpp). A null or empty input, or one that is not strict Base64,
    // comes back as it is, with no log line. Never raises.
    static lang::Text Base64ToString(const lang::Text& input);

    // Deciphers a DES stored string: Base64 of DES-CBC cipher text (PKCS#7) under the UTF-8 bytes of
    // `key` (exactly 8 bytes) with the IV Keys, plain text read as UTF-8. On any failure (null or
    // invalid Base64, a key that is not 8 bytes, a padding that fails) logs
    // "StringEncrypt/DecryptDES()/ Decrypt error!" to the engine's error log and returns
    // `decryptString` as it is. Never raises.
    static lang::Text DecryptDEString(const lang::Text& decryptString, const lang::Text& key);

  private:
    template <SymmetricCipher Cipher>
    static lang::Bytes Transform(bool encrypt, const lang::Bytes& data, const lang::Text& password,
                                 const lang::Bytes& salt);
    // Checks the salt and the settings and derives KeySize/8 + kIvLength bytes for the call; raises
    // as Encrypt. `validKeyLength` is the cipher's check.
    static SecretBytes DeriveKeyAndIv(const lang::Text& password, const lang::Bytes& salt,
                                      bool (*validKeyLength)(std::size_t), std::size_t& keyLength);

    [[noreturn]] static void ThrowNullData(bool encrypt);
    // The byte form of MD5 over a view, so the text form needs no copy.
    static lang::Text MD5Of(std::span<const std::uint8_t> input);

    static Md5 _md5;
    static std::string _sb;
    // The IV of every DES stored string: the deployment's 8-byte build setting.
    static lang::Bytes Keys;
};

template <SymmetricCipher Cipher>
lang::Bytes EncryptionMagic::Transform(bool encrypt, const lang::Bytes& data, const lang::Text& password,
                                       const lang::Bytes& salt) {
    Cipher cipher;
    // Declared after the cipher, so the wipe runs after the transform is gone and before the
    // cipher goes, whether or not a step raised.
    struct Wipe {
        Cipher& c;
        ~Wipe() { c.Clear(); }
    } wipe{cipher};
    std::size_t keyLength = 0;
    const SecretBytes stream = DeriveKeyAndIv(password, salt, &Cipher::ValidKeyLength, keyLength);
    cipher.SetKey(stream.Span().first(keyLength));
    cipher.SetMode(CipherMode::Cbc);
    cipher.SetIv(stream.Span().subspan(keyLength));
    auto transform = encrypt ? cipher.CreateEncryptor() : cipher.CreateDecryptor();
    if (data.IsNull()) {
        ThrowNullData(encrypt);
    }
    return transform.TransformFinal(data.Span());
}

}  // namespace gh::services
