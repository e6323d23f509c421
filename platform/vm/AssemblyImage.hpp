// Assembly images: a script assembly's chunk with the deployment's signature. Format, integers
// little-endian:
//
//   0   4  magic "GHAI"
//   4   2  format version, 2
//   6   2  flags, 0 (others rejected)
//   8  64  Ed25519 signature (RFC 8032) of the message below; all zero in an unsigned image
//   72  .  the chunk: a Lua 5.4 binary chunk, Lua source text, or a chunk sequence (Assembly.hpp) with
//          one named chunk per source
//
// Version 1 had a single chunk only; its images are refused, as every other version.
//
// The signed message is bytes 0..7 followed by the chunk (everything but the signature), so
// `openssl pkeyutl -verify -rawin` checks an image given a file holding that message.
//
// The host holds only public keys and verifies; signing needs the private key and lives in the content
// tool. Nothing of an image reaches Lua's loader before its signature verifies (Domain::LoadAssembly).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct evp_pkey_st;

namespace gh::vm {

inline constexpr std::array<std::uint8_t, 4> kAssemblyImageMagic = {'G', 'H', 'A', 'I'};
inline constexpr std::uint16_t kAssemblyImageVersion = 2;
// Magic, version and flags: the part of the header that the signature covers.
inline constexpr std::size_t kAssemblyImagePrefixSize = 8;
inline constexpr std::size_t kAssemblySignatureSize = 64;
inline constexpr std::size_t kAssemblyImageHeaderSize = kAssemblyImagePrefixSize + kAssemblySignatureSize;

// An Ed25519 public key that assembly images are verified against. Copies share one OpenSSL key object
// (immutable, safe to use from several threads at once).
class AssemblyKey {
  public:
    static constexpr std::size_t kSize = 32;

    // From the 32 raw key bytes (RFC 8032 encoding). Raises ArgumentError for another length.
    static AssemblyKey FromRaw(std::span<const std::uint8_t> raw);
    // From 64 hex digits (either case) of the raw key. Raises FormatError for any other text.
    static AssemblyKey FromHex(std::string_view hex);

    const std::array<std::uint8_t, kSize>& Raw() const noexcept { return raw_; }
    // 64 lower-case hex digits.
    std::string Hex() const;
    bool operator==(const AssemblyKey& other) const noexcept { return raw_ == other.raw_; }

    // The OpenSSL key; owned by this object and its copies.
    evp_pkey_st* Key() const noexcept { return key_.get(); }

  private:
    AssemblyKey(const std::array<std::uint8_t, kSize>& raw, std::shared_ptr<evp_pkey_st> key)
        : raw_(raw), key_(std::move(key)) {}

    std::array<std::uint8_t, kSize> raw_;
    std::shared_ptr<evp_pkey_st> key_;
};

// Checks `image` against `key` and returns its chunk, a view into `image`. `name` (may be empty) is named
// in the messages. Raises lang::FormatError for an image shorter than its header, a wrong magic, an unknown
// version or non-zero flags, and SignatureError for an unsigned image or a signature that does not verify.
// Ed25519 needs the message in one piece: this form copies the chunk once, behind the prefix.
std::span<const std::uint8_t> VerifyAssemblyImage(std::span<const std::uint8_t> image, const AssemblyKey& key,
                                                  std::string_view name = {});
// The same without a copy: the prefix is written over the signature's last 8 bytes so that the message
// lies in one piece, and those bytes are put back before the call returns (also when it raises). Hazard:
// nothing else may read `image` during the call.
std::span<const std::uint8_t> VerifyAssemblyImageInPlace(std::span<std::uint8_t> image,
                                                         const AssemblyKey& key, std::string_view name = {});

// For the tools that sign: the 8-byte prefix of the current format, the message a signature covers,
// and the image of `chunk` with `signature` (all zero: unsigned). Raise nothing but memory errors.
std::array<std::uint8_t, kAssemblyImagePrefixSize> AssemblyImagePrefix();
std::vector<std::uint8_t> AssemblyImageMessage(std::span<const std::uint8_t> chunk);
std::vector<std::uint8_t> MakeAssemblyImage(std::span<const std::uint8_t, kAssemblySignatureSize> signature,
                                            std::span<const std::uint8_t> chunk);

}  // namespace gh::vm
