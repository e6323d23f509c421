// DES-CBC through the legacy provider. The provider, its library context and the fetched cipher are
// made once (a function-local static, so concurrent first calls wait for one load) and kept for
// the process's life; a failed load is remembered with its reason and reported by every call.
// Stored strings are short, so one EVP update per call suffices (lengths are checked to fit an int).
#include "services/Des.hpp"

#include <openssl/evp.h>
#include <openssl/provider.h>

#include <climits>
#include <memory>
#include <string>

#include "platform/lang/Error.hpp"
#include "services/detail/OpenSslError.hpp"

namespace gh::services {
namespace {

class LegacyDes {
  public:
    LegacyDes() {
        context_ = OSSL_LIB_CTX_new();
        if (context_ != nullptr) {
            legacy_ = OSSL_PROVIDER_load(context_, "legacy");
        }
        if (legacy_ != nullptr) {
            cipher_ = EVP_CIPHER_fetch(context_, "DES-CBC", nullptr);
        }
        if (cipher_ == nullptr) {
            failure_ = detail::TakeOpenSslErrors("OpenSSL's legacy provider could not be loaded");
        }
    }
    ~LegacyDes() {
        EVP_CIPHER_free(cipher_);
        if (legacy_ != nullptr) {
            OSSL_PROVIDER_unload(legacy_);
        }
        OSSL_LIB_CTX_free(context_);
    }
    LegacyDes(const LegacyDes&) = delete;
    LegacyDes& operator=(const LegacyDes&) = delete;

    // The cipher; raises CipherError if the load failed.
    const EVP_CIPHER* Cipher() const {
        if (cipher_ == nullptr) {
            throw lang::CipherError("Failed to load 'DES-CBC': " + failure_ + ".");
        }
        return cipher_;
    }

  private:
    OSSL_LIB_CTX* context_ = nullptr;
    OSSL_PROVIDER* legacy_ = nullptr;
    EVP_CIPHER* cipher_ = nullptr;
    std::string failure_;
};

const LegacyDes& Legacy() {
    static const LegacyDes des;
    return des;
}

struct ContextFree {
    void operator()(EVP_CIPHER_CTX* ctx) const noexcept { EVP_CIPHER_CTX_free(ctx); }
};

std::vector<std::uint8_t> Run(bool encrypt, std::span<const std::uint8_t> key,
                              std::span<const std::uint8_t> iv, std::span<const std::uint8_t> input) {
    const char* operation = encrypt ? "encipher" : "decipher";
    if (key.size() != kDesKeyLength || iv.size() != kDesBlockLength) {
        throw lang::ArgumentError(std::string("Failed to ") + operation +
                                  " 'DES-CBC': key and IV must be 8 bytes, got " +
                                  std::to_string(key.size()) + " and " + std::to_string(iv.size()) + ".");
    }
    if (input.size() > INT_MAX - kDesBlockLength) {
        throw lang::ArgumentError(std::string("Failed to ") + operation +
                                  " 'DES-CBC': the input is too long.");
    }
    const EVP_CIPHER* cipher = Legacy().Cipher();
    std::unique_ptr<EVP_CIPHER_CTX, ContextFree> ctx(EVP_CIPHER_CTX_new());
    std::vector<std::uint8_t> output(input.size() + kDesBlockLength);
    int produced = 0;
    int last = 0;
    if (!ctx || EVP_CipherInit_ex2(ctx.get(), cipher, key.data(), iv.data(), encrypt ? 1 : 0, nullptr) != 1 ||
        EVP_CipherUpdate(ctx.get(), output.data(), &produced, input.data(), static_cast<int>(input.size())) !=
            1 ||
        EVP_CipherFinal_ex(ctx.get(), output.data() + produced, &last) != 1) {
        throw lang::CipherError(std::string("Failed to ") + operation + " 'DES-CBC': " +
                                detail::TakeOpenSslErrors("bad padding or length (wrong key?)") + ".");
    }
    output.resize(static_cast<std::size_t>(produced) + static_cast<std::size_t>(last));
    return output;
}

}  // namespace

std::vector<std::uint8_t> DesCbcEncrypt(std::span<const std::uint8_t> key, std::span<const std::uint8_t> iv,
                                        std::span<const std::uint8_t> input) {
    return Run(true, key, iv, input);
}

std::vector<std::uint8_t> DesCbcDecrypt(std::span<const std::uint8_t> key, std::span<const std::uint8_t> iv,
                                        std::span<const std::uint8_t> input) {
    return Run(false, key, iv, input);
}

}  // namespace gh::services
