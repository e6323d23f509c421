// The key pair of the signed-image targets: RFC 8032's first Ed25519 test vector, a published key that
// signs nothing but fuzz inputs and their seeds.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace gh::fuzz {

inline constexpr std::string_view kFixedPublicKeyHex =
    "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";
inline constexpr std::array<std::uint8_t, 32> kFixedPrivateKey = {
    0x9d, 0x61, 0xb1, 0x9d, 0xef, 0xfd, 0x5a, 0x60, 0xba, 0x84, 0x4a, 0xf4, 0x92, 0xec, 0x2c, 0xc4,
    0x44, 0x49, 0xc5, 0x69, 0x7b, 0x32, 0x69, 0x19, 0x70, 0x3b, 0xac, 0x03, 0x1c, 0xae, 0x7f, 0x60};

}  // namespace gh::fuzz
