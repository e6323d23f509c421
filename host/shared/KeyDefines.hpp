// The host's fixed values. The stored strings and the starter salt are deployment build data
// (config/build-settings.json, compiled into gh/BuildSettings.hpp); the rest are fixed names.
#pragma once

#include <cstdint>

#include "platform/lang/Bytes.hpp"
#include "platform/lang/Text.hpp"

namespace gh::host {

class KeyDefines {
  public:
    KeyDefines() = default;

    // Name of the version file.
    static const lang::Text FILE_VER;
    // The starter asset's name, stored as Base64 of DES cipher text (24 characters).
    static const lang::Text Starter;
    // The starter assembly's password, stored the same way (32 characters).
    static const lang::Text EncryptPasswordStarter;
    // The 16-byte salt of the starter assembly's cipher.
    static const lang::Bytes EncryptSaltStarter;
    // Byte offset at which the asset archive begins inside a script archive file.
    static const std::uint64_t ABOffset;
    // Temporary preference key that the boot step sets.
    static const lang::Text AOTCodeVer;
};

}  // namespace gh::host
