// Signing assembly images (platform/vm/AssemblyImage.hpp) with a deployment's Ed25519 private key, and
// making such keys. Only the content tool holds private keys; the host holds the public key alone.
#pragma once

#include <array>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/vm/AssemblyImage.hpp"

namespace gh::app::hostpack {

// An Ed25519 private key. Copies share one OpenSSL key object.
class SigningKey {
  public:
    // A new random key. Raises lang::CipherError when OpenSSL fails.
    static SigningKey Generate();
    // The key in the PEM file at `path` (PKCS#8, as keygen and `openssl genpkey` write it). Raises
    // lang::IOError when the file cannot be read, lang::FormatError naming the file when it holds no PEM
    // private key or a key of another kind than Ed25519.
    static SigningKey Read(const std::filesystem::path& path);

    // The private key as PKCS#8 PEM text.
    std::string PrivatePem() const;
    vm::AssemblyKey PublicKey() const;
    // The Ed25519 signature of `message`.
    std::array<std::uint8_t, vm::kAssemblySignatureSize> Sign(std::span<const std::uint8_t> message) const;

  private:
    explicit SigningKey(std::shared_ptr<evp_pkey_st> key) : key_(std::move(key)) {}
    std::shared_ptr<evp_pkey_st> key_;
};

// The image of `chunk` signed with `key`, or unsigned (all-zero signature) when `key` is null.
std::vector<std::uint8_t> MakeSignedImage(std::span<const std::uint8_t> chunk, const SigningKey* key);

}  // namespace gh::app::hostpack
