// The build-settings file a deployment fixes (config/build-settings.json is the project's own): the
// starter's asset name, password and namespace as DES stored strings under an 8-byte key text and
// the DES IV, plus the salts and the public key that assembly images are signed for. The sizes are those the
// build and the starter host accept.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace gh::app::hostpack {

struct DeploymentSettings {
    std::string keyText;                    // exactly 8 bytes, printable ASCII other than '"' and '\'
    std::string starterName;                // 8 to 15 UTF-8 bytes: a 24-character stored string
    std::string starterPassword;            // 16 to 23 UTF-8 bytes: 32 characters
    std::string starterNamespace;           // 0 to 7 UTF-8 bytes: 12 characters
    std::vector<std::uint8_t> starterSalt;  // 16 bytes
    std::vector<std::uint8_t> defaultSalt;  // 16 bytes
    std::vector<std::uint8_t> desIv;        // 8 bytes
    std::string assemblyPublicKeyHex;       // empty (the build's demo key) or 64 hex digits
};

// The settings file's text: the keys of config/build-settings.json in its order, two-space indent,
// a final newline. Raises UsageError naming the option (--key-text, --starter-name, ...) whose value
// has a size or characters outside the rules above.
std::string FormatBuildSettings(const DeploymentSettings& settings);

// Reads a settings file back, deciphering the stored strings. Raises lang::IOError when the file
// cannot be read and lang::FormatError naming the file and key when a value is missing or malformed
// (not JSON, bad hex, a stored string that does not decipher under the file's key text and IV, an
// assembly key that is neither empty nor 64 hex digits).
DeploymentSettings ReadBuildSettings(const std::filesystem::path& path);

}  // namespace gh::app::hostpack
