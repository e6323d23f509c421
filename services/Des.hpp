// DES in CBC mode with PKCS#7 padding: the cipher of the host's stored strings. DES lives only in
// OpenSSL's legacy provider, which is loaded once, on first use, into a library context of its own:
// loading it into the default context would hide the default provider there (and with it AES and
// MD5). If it cannot be loaded, every call raises CipherError.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace gh::services {

inline constexpr std::size_t kDesKeyLength = 8;
inline constexpr std::size_t kDesBlockLength = 8;

// Both raise ArgumentError unless key and iv are 8 bytes each, and CipherError when the legacy
// provider is missing or, deciphering, when the length is not whole blocks or the padding fails.
std::vector<std::uint8_t> DesCbcEncrypt(std::span<const std::uint8_t> key, std::span<const std::uint8_t> iv,
                                        std::span<const std::uint8_t> input);
std::vector<std::uint8_t> DesCbcDecrypt(std::span<const std::uint8_t> key, std::span<const std::uint8_t> iv,
                                        std::span<const std::uint8_t> input);

}  // namespace gh::services
