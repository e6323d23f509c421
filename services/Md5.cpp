// The MD5 hash object over one EVP digest context. `started_` records whether the context holds a
// running digest: EVP_DigestFinal_ex leaves it finished, and a failed init leaves it unusable, so
// HashCore and HashFinal refuse to run on either rather than hand OpenSSL a context it rejects.
#include "services/Md5.hpp"

#include <openssl/evp.h>

#include "platform/lang/Error.hpp"
#include "services/detail/OpenSslError.hpp"

namespace gh::services {

namespace {
[[noreturn]] void ThrowDigestFailed() {
    throw lang::CipherError(
        "Failed to compute digest 'MD5': " + detail::TakeOpenSslErrors("the digest is not available") + ".");
}
}  // namespace

Md5::Md5() noexcept : md_(EVP_MD_fetch(nullptr, "MD5", nullptr)), ctx_(EVP_MD_CTX_new()) {
    started_ = md_ != nullptr && ctx_ != nullptr && EVP_DigestInit_ex2(ctx_, md_, nullptr) == 1;
    ERR_clear_error();
}

Md5::~Md5() {
    EVP_MD_CTX_free(ctx_);
    EVP_MD_free(md_);
}

void Md5::Initialize() {
    started_ = false;
    if (md_ == nullptr || ctx_ == nullptr || EVP_DigestInit_ex2(ctx_, md_, nullptr) != 1) {
        ThrowDigestFailed();
    }
    started_ = true;
}

void Md5::RequireStarted() const {
    if (!started_) {
        throw lang::CipherError("Failed to compute digest 'MD5': the digest did not start.");
    }
}

void Md5::HashCore(std::span<const std::uint8_t> array, std::int32_t ibStart, std::int32_t cbSize) {
    RequireStarted();
    if (EVP_DigestUpdate(ctx_, array.data() + ibStart, static_cast<std::size_t>(cbSize)) != 1) {
        started_ = false;
        ThrowDigestFailed();
    }
}

lang::Bytes Md5::HashFinal() {
    RequireStarted();
    lang::Bytes digest(static_cast<std::size_t>(kHashBytes));
    unsigned int length = 0;
    started_ = false;
    if (EVP_DigestFinal_ex(ctx_, digest.Data(), &length) != 1 || length != kHashBytes) {
        ThrowDigestFailed();
    }
    return digest;
}

}  // namespace gh::services
