// What the generic Encrypt/Decrypt need of a cipher type: made without arguments, switched to CBC,
// keyed with a key and an IV, and able to make one enciphering or deciphering transform that runs
// a whole message through, padding included. Aes (Aes.hpp) is the one model in use. The IV that the
// generic form hands over is always 16 bytes (the format fixes it); a cipher whose IV has another
// length refuses it in SetIv.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/lang/Bytes.hpp"

namespace gh::services {

enum class CipherMode { Cbc };

// One pass over a whole message: TransformFinal(input) returns every output byte, the padding
// added (enciphering) or checked and removed (deciphering).
template <typename T>
concept CipherTransform = requires(T& t, std::span<const std::uint8_t> input) {
    { t.TransformFinal(input) } -> std::same_as<lang::Bytes>;
};

// ValidKeyLength(n) says whether n key bytes key the cipher, so a caller can refuse a length
// before it derives that many bytes. SetKey and SetIv raise when they refuse their bytes. Clear()
// wipes key and IV.
template <typename C>
concept SymmetricCipher = std::default_initializable<C> &&
    requires(C& c, std::span<const std::uint8_t> bytes, std::size_t length) {
    { C::ValidKeyLength(length) } -> std::same_as<bool>;
    c.SetMode(CipherMode::Cbc);
    c.SetKey(bytes);
    c.SetIv(bytes);
    { c.CreateEncryptor() } -> CipherTransform;
    { c.CreateDecryptor() } -> CipherTransform;
    c.Clear();
};

}  // namespace gh::services
