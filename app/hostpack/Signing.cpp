// OpenSSL's EVP interface with the default provider: EVP_PKEY_Q_keygen for new keys, PEM (PKCS#8) for
// the key files, one-shot EVP_DigestSign (pure Ed25519 signs its message whole). The error queue is
// cleared after every failure, so a later OpenSSL call does not see a stale error.
#include "app/hostpack/Signing.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include "app/hostpack/Hostpack.hpp"
#include "platform/lang/Error.hpp"

namespace gh::app::hostpack {
namespace {

using Bio = std::unique_ptr<BIO, decltype(&BIO_free)>;

// A null `key` is accepted, since EVP_PKEY_free ignores null; Read wraps the parser's result first
// and tests it afterwards.
std::shared_ptr<EVP_PKEY> Own(EVP_PKEY* key) {
    return std::shared_ptr<EVP_PKEY>(key, &EVP_PKEY_free);
}

// Being noreturn, it lets callers go on after the check as if the call had succeeded.
[[noreturn]] void ThrowCipher(const std::string& message) {
    ERR_clear_error();
    throw lang::CipherError(message);
}

}  // namespace

SigningKey SigningKey::Generate() {
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    if (!key) {
        ThrowCipher("Failed to make an Ed25519 key: OpenSSL refused.");
    }
    return SigningKey(Own(key));
}

SigningKey SigningKey::Read(const std::filesystem::path& path) {
    const std::vector<std::uint8_t> bytes = ReadFile(path);
    const std::string where = "Failed to read signing key '" + path.string() + "': ";
    // The BIO reads straight from `bytes` without copying, so `bytes` must outlive it; declaring
    // it later makes it be destroyed first.
    Bio bio(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())), &BIO_free);
    if (!bio) {
        throw std::bad_alloc();
    }
    // With neither a callback nor user data given, OpenSSL asks for an encrypted key's passphrase
    // at the terminal.
    auto key = Own(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    if (!key) {
        // Cleared by hand because ThrowCipher raises CipherError, while a bad file is a
        // FormatError.
        ERR_clear_error();
        throw lang::FormatError(where + "it holds no PEM private key (as hostpack keygen writes).");
    }
    // The PEM reader accepts other algorithms too, so the kind is checked here; PublicKey and Sign
    // rely on it. An RSA key gives "it is an RSA key, not Ed25519."
    if (EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) {
        const char* type = EVP_PKEY_get0_type_name(key.get());
        throw lang::FormatError(where + "it is " + (type ? std::string("an ") + type : std::string("a")) +
                                " key, not Ed25519.");
    }
    return SigningKey(std::move(key));
}

// No cipher is passed, so the text is unencrypted and whoever stores it must protect it.
std::string SigningKey::PrivatePem() const {
    Bio bio(BIO_new(BIO_s_mem()), &BIO_free);
    if (!bio || PEM_write_bio_PrivateKey(bio.get(), key_.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
        ThrowCipher("Failed to write the private key: OpenSSL refused.");
    }
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &data);
    // `data` points into the BIO's own buffer and has no terminating zero, so it is copied by
    // length before the BIO is freed on return.
    return std::string(data, static_cast<std::size_t>(length));
}

vm::AssemblyKey SigningKey::PublicKey() const {
    std::array<std::uint8_t, vm::AssemblyKey::kSize> raw;
    // Goes in as the buffer's capacity and comes back as the bytes written, hence the second
    // comparison.
    std::size_t length = raw.size();
    if (EVP_PKEY_get_raw_public_key(key_.get(), raw.data(), &length) != 1 || length != raw.size()) {
        ThrowCipher("Failed to read the public key: OpenSSL refused.");
    }
    return vm::AssemblyKey::FromRaw(raw);
}

std::array<std::uint8_t, vm::kAssemblySignatureSize> SigningKey::Sign(
    std::span<const std::uint8_t> message) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    std::array<std::uint8_t, vm::kAssemblySignatureSize> signature;
    std::size_t length = signature.size();
    // The digest is null because Ed25519 does its own hashing; OpenSSL refuses a named one.
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_.get()) != 1 ||
        EVP_DigestSign(ctx.get(), signature.data(), &length, message.data(), message.size()) != 1 ||
        length != signature.size()) {
        ThrowCipher("Failed to sign the assembly image: OpenSSL refused.");
    }
    return signature;
}

std::vector<std::uint8_t> MakeSignedImage(std::span<const std::uint8_t> chunk, const SigningKey* key) {
    // The braces matter: without them an unsigned image would carry indeterminate bytes.
    std::array<std::uint8_t, vm::kAssemblySignatureSize> signature{};
    if (key) {
        // The signature covers the message built from the chunk, not the bare chunk, so
        // verification must build the same message.
        signature = key->Sign(vm::AssemblyImageMessage(chunk));
    }
    return vm::MakeAssemblyImage(signature, chunk);
}

}  // namespace gh::app::hostpack
