// MD5 as a hash object (OpenSSL's EVP MD5), on the language library's hash protocol. The object owns
// one digest context for its whole life and restarts it at every Initialize.
//
// Failures: a digest OpenSSL cannot run (no provider, a context that failed) raises CipherError from
// the step that needs it; the next Initialize tries afresh. One thread at a time per object.
#pragma once

#include <cstdint>
#include <span>

#include "platform/lang/HashAlgorithm.hpp"

struct evp_md_st;
struct evp_md_ctx_st;

namespace gh::services {

class Md5 final : public lang::HashAlgorithm {
  public:
    static constexpr std::int32_t kHashBytes = 16;

    // Never raises: a digest that cannot be had fails at first use.
    Md5() noexcept;
    ~Md5() override;
    Md5(const Md5&) = delete;
    Md5& operator=(const Md5&) = delete;

    std::int32_t HashSize() const override { return kHashBytes * 8; }
    // Raises CipherError when OpenSSL cannot start the digest.
    void Initialize() override;

  protected:
    // Raise CipherError when the digest was not started or OpenSSL fails.
    void HashCore(std::span<const std::uint8_t> array, std::int32_t ibStart, std::int32_t cbSize) override;
    lang::Bytes HashFinal() override;

  private:
    void RequireStarted() const;

    evp_md_st* md_;
    evp_md_ctx_st* ctx_;
    bool started_ = false;
};

}  // namespace gh::services
