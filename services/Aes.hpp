// AES (128-bit block; 128, 192 or 256-bit key, chosen by the key's length) in CBC mode with PKCS#7
// padding, on OpenSSL libcrypto's EVP interface. Aes holds the key and IV (wiped by Clear and by
// its destructor); each transform it makes owns one OpenSSL cipher context with its own copy of
// the key schedule, which OpenSSL wipes when the context is freed.
#pragma once

#include <openssl/types.h>

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/lang/Bytes.hpp"
#include "services/SecretBytes.hpp"
#include "services/SymmetricCipher.hpp"

namespace gh::services {

// One enciphering or deciphering pass; made by Aes. Move-only; TransformFinal may be called once.
class AesTransform {
  public:
    AesTransform(AesTransform&& other) noexcept;
    AesTransform& operator=(AesTransform&&) = delete;
    AesTransform(const AesTransform&) = delete;
    AesTransform& operator=(const AesTransform&) = delete;
    ~AesTransform();

    // Runs the whole `input` through and finishes the last block. Returns a new array: enciphering,
    // 1 to 16 bytes longer than `input`; deciphering, `input` without its padding. Raises
    // CipherError when deciphering finds a length that is not a whole number of blocks or a padding
    // that does not check, and InvalidOperationError on a second call.
    lang::Bytes TransformFinal(std::span<const std::uint8_t> input);

  private:
    friend class Aes;
    AesTransform(bool encrypt, std::span<const std::uint8_t> key, std::span<const std::uint8_t> iv);

    EVP_CIPHER_CTX* ctx_ = nullptr;
    bool encrypt_ = true;
    std::size_t keyLength_ = 0;
};

class Aes {
  public:
    static constexpr std::size_t kBlockLength = 16;
    static constexpr std::size_t kIvLength = 16;

    Aes() noexcept = default;
    Aes(const Aes&) = delete;
    Aes& operator=(const Aes&) = delete;
    ~Aes() { Clear(); }

    // 16, 24 and 32 bytes.
    static bool ValidKeyLength(std::size_t length) noexcept {
        return length == 16 || length == 24 || length == 32;
    }

    // CBC is the only mode there is, so this changes nothing.
    void SetMode(CipherMode /*mode*/) noexcept {}
    // Copies the key; raises CipherError unless ValidKeyLength(key.size()).
    void SetKey(std::span<const std::uint8_t> key);
    // Copies the IV; raises CipherError unless it is 16 bytes.
    void SetIv(std::span<const std::uint8_t> iv);
    // Raise InvalidOperationError while key or IV is unset, CipherError if OpenSSL refuses.
    AesTransform CreateEncryptor() const;
    AesTransform CreateDecryptor() const;
    // Wipes key and IV.
    void Clear() noexcept {
        key_.Clear();
        iv_.Clear();
    }

  private:
    AesTransform Create(bool encrypt) const;

    SecretBytes key_;
    SecretBytes iv_;
};

static_assert(SymmetricCipher<Aes>);

}  // namespace gh::services
