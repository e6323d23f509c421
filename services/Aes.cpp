// AES-CBC on EVP. The three ciphers are fetched once from the default library context and shared
// (EVP_CIPHER objects are immutable and safe to use from several threads). Each transform owns its
// context; a failure anywhere frees it through the destructor and leaves OpenSSL's error queue empty.
// EVP's update calls take an int length, so long inputs go through in chunks.
#include "services/Aes.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <climits>
#include <string>
#include <utility>

#include "platform/lang/Error.hpp"
#include "services/detail/OpenSslError.hpp"

namespace gh::services {
namespace {

// 2^30 fits the int that EVP takes and leaves room for the extra block it may report back. It is
// also a multiple of 16, so only the last chunk can end inside a block.
constexpr std::size_t kMaxChunk = std::size_t{1} << 30;

struct AesCiphers {
    std::array<EVP_CIPHER*, 3> byKeyLength{};  // 16, 24, 32 bytes
    AesCiphers() {
        byKeyLength[0] = EVP_CIPHER_fetch(nullptr, "AES-128-CBC", nullptr);
        byKeyLength[1] = EVP_CIPHER_fetch(nullptr, "AES-192-CBC", nullptr);
        byKeyLength[2] = EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr);
        // A failed fetch leaves its slot null, which the transform's constructor reports. The
        // errors it queued are dropped here so that a later, unrelated failure does not pick them
        // up.
        ERR_clear_error();
    }
    ~AesCiphers() {
        for (EVP_CIPHER* cipher : byKeyLength) {
            EVP_CIPHER_free(cipher);
        }
    }
    AesCiphers(const AesCiphers&) = delete;
    AesCiphers& operator=(const AesCiphers&) = delete;
};

// Maps key lengths 16, 24 and 32 to slots 0, 1 and 2, for example (24 - 16) / 8 = 1. Nothing is
// checked here, and a length such as 40 would index past the array, so the length must be one that
// Aes::ValidKeyLength accepts.
const EVP_CIPHER* CbcCipher(std::size_t keyLength) {
    static const AesCiphers ciphers;
    return ciphers.byKeyLength[(keyLength - 16) / 8];
}

// Turns bytes into bits: 32 gives AES-256-CBC.
std::string Name(std::size_t keyLength) {
    return "AES-" + std::to_string(keyLength * 8) + "-CBC";
}

[[noreturn]] void ThrowCipherError(const char* operation, std::size_t keyLength, const char* fallback) {
    throw lang::CipherError(std::string("Failed to ") + operation + " '" + Name(keyLength) +
                            "': " + detail::TakeOpenSslErrors(fallback) + ".");
}

}  // namespace

// EVP gets bare pointers and reads as many bytes as the cipher implies, so both lengths must be
// right beforehand; SetKey and SetIv see to that.
AesTransform::AesTransform(bool encrypt, std::span<const std::uint8_t> key, std::span<const std::uint8_t> iv)
    : encrypt_(encrypt), keyLength_(key.size()) {
    const EVP_CIPHER* cipher = CbcCipher(keyLength_);
    if (cipher == nullptr) {
        ThrowCipherError("load", keyLength_, "the cipher is not available");
    }
    ctx_ = EVP_CIPHER_CTX_new();
    if (ctx_ == nullptr ||
        EVP_CipherInit_ex2(ctx_, cipher, key.data(), iv.data(), encrypt ? 1 : 0, nullptr) != 1) {
        // The destructor does not run when a constructor throws, so the context is freed here.
        // Freeing null is allowed.
        EVP_CIPHER_CTX_free(std::exchange(ctx_, nullptr));
        ThrowCipherError("key", keyLength_, "the cipher context could not be set up");
    }
}

// The source keeps a null context, so its destructor frees nothing and its TransformFinal raises.
AesTransform::AesTransform(AesTransform&& other) noexcept
    : ctx_(std::exchange(other.ctx_, nullptr)), encrypt_(other.encrypt_), keyLength_(other.keyLength_) {}

AesTransform::~AesTransform() {
    EVP_CIPHER_CTX_free(ctx_);
}

// Each step appends to one buffer that is trimmed at the end. Enciphering 20 bytes reserves 36:
// the update writes 16, the final step 16 more, and 32 are returned.
lang::Bytes AesTransform::TransformFinal(std::span<const std::uint8_t> input) {
    if (ctx_ == nullptr) {
        throw lang::InvalidOperationError("Failed to transform '" + Name(keyLength_) +
                                          "': the transform has already run.");
    }
    const char* operation = encrypt_ ? "encipher" : "decipher";
    // Enciphering adds 1 to 16 bytes; deciphering writes at most the input's length, but EVP asks
    // for a block of room beyond it.
    lang::Bytes output(input.size() + Aes::kBlockLength);
    std::uint8_t* out = output.Data();
    std::size_t written = 0;
    // Empty input skips the loop and leaves only the final step: enciphering then gives one block
    // of padding, while deciphering fails.
    for (std::size_t offset = 0; offset < input.size();) {
        const std::size_t chunk = std::min(kMaxChunk, input.size() - offset);
        int produced = 0;
        if (EVP_CipherUpdate(ctx_, out + written, &produced, input.data() + offset,
                             static_cast<int>(chunk)) != 1) {
            ThrowCipherError(operation, keyLength_, "the update step failed");
        }
        // EVP holds back an unfinished block and, when deciphering, the last whole one too, since
        // it may be padding. Input and output therefore advance by different amounts.
        written += static_cast<std::size_t>(produced);
        offset += chunk;
    }
    int produced = 0;
    const int finished = EVP_CipherFinal_ex(ctx_, out + written, &produced);
    // Freed before the result is looked at, so the transform is used up even if the last block
    // failed.
    EVP_CIPHER_CTX_free(std::exchange(ctx_, nullptr));
    if (finished != 1) {
        ThrowCipherError(operation, keyLength_,
                         encrypt_ ? "the last block failed" : "bad padding or length (wrong key?)");
    }
    written += static_cast<std::size_t>(produced);
    output.Vector().resize(written);
    return output;
}

void Aes::SetKey(std::span<const std::uint8_t> key) {
    // Checked before the copy, so a refused key leaves the earlier one in place.
    if (!ValidKeyLength(key.size())) {
        throw lang::CipherError("Failed to key 'AES': a key of " + std::to_string(key.size()) +
                                " bytes is not 16, 24 or 32 bytes.");
    }
    key_.Assign(key);
}

void Aes::SetIv(std::span<const std::uint8_t> iv) {
    if (iv.size() != kIvLength) {
        throw lang::CipherError("Failed to set the IV of 'AES': " + std::to_string(iv.size()) +
                                " bytes instead of 16.");
    }
    iv_.Assign(iv);
}

AesTransform Aes::CreateEncryptor() const {
    return Create(true);
}
AesTransform Aes::CreateDecryptor() const {
    return Create(false);
}

AesTransform Aes::Create(bool encrypt) const {
    // Empty means never set, or wiped by Clear. A finished transform has its own key and IV state,
    // so later changes here do not reach it.
    if (key_.Empty() || iv_.Empty()) {
        throw lang::InvalidOperationError("Failed to make a transform of 'AES': key or IV is not set.");
    }
    return AesTransform(encrypt, key_.Span(), iv_.Span());
}

}  // namespace gh::services
