// Verification through OpenSSL's EVP interface (default provider): one-shot EVP_DigestVerify, since pure
// Ed25519 takes its message whole. The header checks run before any signature work, and every failure
// raises before the chunk is handed back, so a caller that loads only what this returns loads nothing
// unverified. OpenSSL's error queue is cleared after a failed verification.
#include "platform/vm/AssemblyImage.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>

#include "platform/lang/Error.hpp"
#include "platform/vm/Errors.hpp"

namespace gh::vm {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// Takes both letter cases, while AssemblyKey::Hex writes lower case. The -1 for any other
// character lets FromHex spot it.
int HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

std::string Subject(std::string_view name) {
    return name.empty() ? std::string("Failed to verify assembly image: ")
                        : "Failed to verify assembly image '" + std::string(name) + "': ";
}

// Low byte first: 02 01 gives 2 + 256 = 258. It does no bounds check, so callers must have tested
// the size before.
std::uint16_t ReadU16(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

// The header checks; returns the signature.
std::span<const std::uint8_t, kAssemblySignatureSize> CheckHeader(std::span<const std::uint8_t> image,
                                                                  std::string_view name) {
    // This comes first because the reads below use fixed offsets within the header.
    if (image.size() < kAssemblyImageHeaderSize) {
        throw lang::FormatError(Subject(name) + "it holds " + std::to_string(image.size()) +
                                " bytes, fewer than its " + std::to_string(kAssemblyImageHeaderSize) +
                                "-byte header.");
    }
    if (!std::equal(kAssemblyImageMagic.begin(), kAssemblyImageMagic.end(), image.begin())) {
        throw lang::FormatError(Subject(name) + "it does not start with \"GHAI\".");
    }
    if (const std::uint16_t version = ReadU16(image, 4); version != kAssemblyImageVersion) {
        throw lang::FormatError(Subject(name) + "its format version is " + std::to_string(version) +
                                ", not " + std::to_string(kAssemblyImageVersion) + ".");
    }
    // Flags must be 0 because AssemblyImagePrefix writes zeros there. With magic, version and
    // flags all matched, the prefix that VerifyAssemblyImage rebuilds equals the one in the image.
    if (const std::uint16_t flags = ReadU16(image, 6); flags != 0) {
        throw lang::FormatError(Subject(name) + "its flags are " + std::to_string(flags) + ", not 0.");
    }
    const auto signature = image.subspan<kAssemblyImagePrefixSize, kAssemblySignatureSize>();
    // A signature field of zeros marks an image that was never signed. It gets its own message
    // here instead of a failed verification.
    if (std::all_of(signature.begin(), signature.end(), [](std::uint8_t b) { return b == 0; })) {
        throw SignatureError(Subject(name) + "it is unsigned.");
    }
    return signature;
}

void Verify(std::span<const std::uint8_t> message,
            std::span<const std::uint8_t, kAssemblySignatureSize> signature, const AssemblyKey& key,
            std::string_view name) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!ctx) {
        throw std::bad_alloc();
    }
    // The digest argument is null because Ed25519 does its own hashing. Both calls must return
    // exactly 1: OpenSSL reports a mismatch as 0 and other errors possibly as negative numbers,
    // which a plain truth test would take for success.
    const bool verified =
        EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.Key()) == 1 &&
        EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
    if (!verified) {
        // The error queue belongs to the thread and outlasts the call, so entries left there could
        // be mistaken for the failure of a later OpenSSL call.
        ERR_clear_error();
        throw SignatureError(Subject(name) + "its signature does not verify under the assembly key " +
                             key.Hex() + ".");
    }
}

}  // namespace

// Keeps the key twice: as an OpenSSL object for verifying and as raw bytes, from which Hex is
// made. The shared pointer frees the OpenSSL object with its last owner; on a refusal it holds
// null, which EVP_PKEY_free accepts.
AssemblyKey AssemblyKey::FromRaw(std::span<const std::uint8_t> raw) {
    if (raw.size() != kSize) {
        throw lang::ArgumentError("Failed to read assembly key: it must be " + std::to_string(kSize) +
                                  " bytes, got " + std::to_string(raw.size()) + ".");
    }
    std::shared_ptr<EVP_PKEY> key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, raw.data(), raw.size()), &EVP_PKEY_free);
    if (!key) {
        ERR_clear_error();
        throw lang::ArgumentError(
            "Failed to read assembly key: OpenSSL refused it as an Ed25519 public key.");
    }
    std::array<std::uint8_t, kSize> bytes;
    std::copy(raw.begin(), raw.end(), bytes.begin());
    return AssemblyKey(bytes, std::move(key));
}

// Accepts exactly two digits per byte, with no prefix or spaces: "1f" becomes 1 * 16 + 15 = 31.
// Wrong text raises FormatError, whereas a key that OpenSSL refuses raises ArgumentError from
// FromRaw.
AssemblyKey AssemblyKey::FromHex(std::string_view hex) {
    std::array<std::uint8_t, kSize> raw;
    bool wellFormed = hex.size() == 2 * kSize;
    // The length result is part of the loop condition, so a text of the wrong size is never
    // indexed. The loop also stops after the first bad pair, and the half-filled array is then not
    // used.
    for (std::size_t i = 0; wellFormed && i < kSize; ++i) {
        const int high = HexValue(hex[2 * i]);
        const int low = HexValue(hex[2 * i + 1]);
        wellFormed = high >= 0 && low >= 0;
        raw[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    if (!wellFormed) {
        throw lang::FormatError("Failed to read assembly key '" + std::string(hex) + "': expected " +
                                std::to_string(2 * kSize) + " hex digits.");
    }
    return FromRaw(raw);
}

std::string AssemblyKey::Hex() const {
    std::string hex;
    hex.reserve(2 * kSize);
    for (std::uint8_t b : raw_) {
        hex += kHexDigits[b >> 4];
        hex += kHexDigits[b & 15];
    }
    return hex;
}

// Builds the signed message as a separate buffer, so the image is only read, at the cost of a copy
// of the chunk. The result is a view into `image` and lives no longer than it.
std::span<const std::uint8_t> VerifyAssemblyImage(std::span<const std::uint8_t> image, const AssemblyKey& key,
                                                  std::string_view name) {
    const auto signature = CheckHeader(image, name);
    const auto chunk = image.subspan(kAssemblyImageHeaderSize);
    Verify(AssemblyImageMessage(chunk), signature, key, name);
    return chunk;
}

// Gives the same result without copying the chunk. The signature lies between prefix and chunk,
// but verification wants them side by side, so the image is changed for the duration of the call.
// Nothing else may read or write it meanwhile.
std::span<const std::uint8_t> VerifyAssemblyImageInPlace(std::span<std::uint8_t> image,
                                                         const AssemblyKey& key, std::string_view name) {
    // The copy is needed because the prefix is about to overwrite the end of the signature in the
    // image. It is declared before the restoring object, so it still exists when that object reads
    // from it.
    std::array<std::uint8_t, kAssemblySignatureSize> signature;
    {
        const auto inImage = CheckHeader(image, name);
        std::copy(inImage.begin(), inImage.end(), signature.begin());
    }
    // The message is the prefix moved next to the chunk, over the signature's tail.
    constexpr std::size_t kMessageStart = kAssemblyImageHeaderSize - kAssemblyImagePrefixSize;
    // Puts the overwritten signature bytes back from the copy in its destructor, so the image is
    // whole again both on return and when Verify raises.
    struct Restore {
        std::uint8_t* tail;
        const std::uint8_t* saved;
        ~Restore() { std::memcpy(tail, saved, kAssemblyImagePrefixSize); }
    } restore{image.data() + kMessageStart, signature.data() + kMessageStart - kAssemblyImagePrefixSize};
    // With an 8-byte prefix and a 64-byte signature the header is 72 bytes, so the prefix goes to
    // offset 64 and ends where the chunk begins. Source and target do not overlap, as memcpy
    // requires.
    std::memcpy(image.data() + kMessageStart, image.data(), kAssemblyImagePrefixSize);
    Verify(image.subspan(kMessageStart), signature, key, name);
    return image.subspan(kAssemblyImageHeaderSize);
}

// The version is stored low byte first, as ReadU16 reads it; the last two bytes are the flags.
std::array<std::uint8_t, kAssemblyImagePrefixSize> AssemblyImagePrefix() {
    return {kAssemblyImageMagic[0],
            kAssemblyImageMagic[1],
            kAssemblyImageMagic[2],
            kAssemblyImageMagic[3],
            static_cast<std::uint8_t>(kAssemblyImageVersion & 0xFF),
            static_cast<std::uint8_t>(kAssemblyImageVersion >> 8),
            0,
            0};
}

// The exact bytes that a signature covers: prefix, then chunk, without the signature itself. A
// signer must sign this result, or Verify will refuse the image.
std::vector<std::uint8_t> AssemblyImageMessage(std::span<const std::uint8_t> chunk) {
    const auto prefix = AssemblyImagePrefix();
    std::vector<std::uint8_t> message;
    message.reserve(prefix.size() + chunk.size());
    message.insert(message.end(), prefix.begin(), prefix.end());
    message.insert(message.end(), chunk.begin(), chunk.end());
    return message;
}

// Puts the parts in the order CheckHeader expects. The signature is stored unchecked, so a wrong
// one shows up only when the image is verified.
std::vector<std::uint8_t> MakeAssemblyImage(std::span<const std::uint8_t, kAssemblySignatureSize> signature,
                                            std::span<const std::uint8_t> chunk) {
    const auto prefix = AssemblyImagePrefix();
    std::vector<std::uint8_t> image;
    image.reserve(kAssemblyImageHeaderSize + chunk.size());
    image.insert(image.end(), prefix.begin(), prefix.end());
    image.insert(image.end(), signature.begin(), signature.end());
    image.insert(image.end(), chunk.begin(), chunk.end());
    return image;
}

}  // namespace gh::vm
