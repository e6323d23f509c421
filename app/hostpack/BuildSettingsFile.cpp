/*
 * Turns deployment settings into a JSON text and back. FormatBuildSettings checks every value and
 * then stores the name, password and namespace as Base64 of their DES-CBC cipher text, under the
 * key text and IV written to the same file. ReadBuildSettings undoes this, so it must have the key
 * text and IV before it can read those three. The writer's errors name the command-line option at
 * fault, the reader's name the file and the key.
 */
#include "app/hostpack/BuildSettingsFile.hpp"

#include <nlohmann/json.hpp>

#include "app/hostpack/Hostpack.hpp"
#include "platform/lang/Error.hpp"
#include "platform/vm/AssemblyImage.hpp"
#include "services/Base64.hpp"
#include "services/Des.hpp"

namespace gh::app::hostpack {
namespace {

// JSON has no comment syntax, so this goes in as an ordinary member. ReadBuildSettings doesn't
// look at it.
constexpr char kComment[] =
    "Values a deployment fixes. Read by the build (generated header) and by the content tool. Make a "
    "deployment's own with `hostpack settings`.";

// Both bounds are inclusive and count bytes, not characters: "é" takes two. When they are equal,
// the message gives one number instead of a range.
void RequireLength(const std::string& text, std::string_view option, std::size_t low, std::size_t high) {
    RequireUtf8(text, option);
    if (text.size() < low || text.size() > high) {
        const std::string range =
            low == high ? std::to_string(low) : std::to_string(low) + " to " + std::to_string(high);
        throw UsageError("Failed to read option '" + std::string(option) + "': it must be " + range +
                         " UTF-8 bytes, got " + std::to_string(text.size()) + ".");
    }
}

void RequireSize(const std::vector<std::uint8_t>& bytes, std::string_view option, std::size_t length) {
    if (bytes.size() != length) {
        throw UsageError("Failed to read option '" + std::string(option) + "': expected " +
                         std::to_string(length) + " bytes, got " + std::to_string(bytes.size()) + ".");
    }
}

// A view of the string's own storage without a copy, so the string must stay alive and unchanged
// while the view is in use.
std::span<const std::uint8_t> AsBytes(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The bytes of the key text serve directly as the DES key. FormatBuildSettings checks the key and
// IV lengths before it calls this.
std::string Stored(const std::string& plain, const DeploymentSettings& settings) {
    return services::EncodeBase64(
        services::DesCbcEncrypt(AsBytes(settings.keyText), settings.desIv, AsBytes(plain)));
}

}  // namespace

DeploymentSettings ReadBuildSettings(const std::filesystem::path& path) {
    const std::vector<std::uint8_t> bytes = ReadFile(path);
    const std::string where = path.string();
    // The last argument turns parse exceptions off. Malformed input then gives a discarded value,
    // which is no object, so it ends in the same error as valid JSON of another type.
    nlohmann::json file = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (!file.is_object()) {
        throw lang::FormatError("Failed to read build settings '" + where + "': it is not a JSON object.");
    }
    auto text = [&](const char* key) {
        const auto it = file.find(key);
        if (it == file.end() || !it->is_string()) {
            throw lang::FormatError("Failed to read build settings '" + where + "': '" + key +
                                    "' is missing or not a text.");
        }
        return it->get<std::string>();
    };
    // ParseHex reports bad digits or a wrong length as a usage error. Here the fault lies in the
    // file, so it is raised again as a FormatError with the path.
    auto hex = [&](const char* key, std::size_t length) {
        try {
            return ParseHex(text(key), key, length);
        } catch (const UsageError& e) {
            throw lang::FormatError("Failed to read build settings '" + where + "': " + e.what());
        }
    };
    DeploymentSettings settings;
    settings.keyText = text("starterKeyText");
    settings.starterSalt = hex("starterSaltHex", 16);
    settings.defaultSalt = hex("defaultSaltHex", 16);
    settings.desIv = hex("desIvHex", services::kDesBlockLength);
    // Reads settings.keyText and settings.desIv, so both must be filled in before the first call.
    // The key length is checked here, before deciphering, since text() accepts a string of any
    // length.
    auto plain = [&](const char* key) {
        const auto cipherText = services::DecodeBase64(text(key));
        if (!cipherText || settings.keyText.size() != services::kDesKeyLength) {
            throw lang::FormatError("Failed to read build settings '" + where + "': '" + key +
                                    "' is not a stored string under the file's key text.");
        }
        try {
            const auto p = services::DesCbcDecrypt(AsBytes(settings.keyText), settings.desIv, *cipherText);
            return std::string(p.begin(), p.end());
        } catch (const lang::Error&) {
            throw lang::FormatError("Failed to read build settings '" + where + "': '" + key +
                                    "' does not decipher under the file's key text.");
        }
    };
    settings.starterName = plain("starterName");
    settings.starterPassword = plain("starterPassword");
    settings.starterNamespace = plain("starterNamespace");
    settings.assemblyPublicKeyHex = text("assemblyPublicKeyHex");
    // An empty text is allowed and means no key is set. Otherwise hex() is called just for its
    // check: its bytes are dropped and the text is kept as it was written.
    if (!settings.assemblyPublicKeyHex.empty()) {
        (void)hex("assemblyPublicKeyHex", vm::AssemblyKey::kSize);
    }
    return settings;
}

// Validates everything before the JSON is built, so a bad value raises UsageError and no partial
// text is returned.
std::string FormatBuildSettings(const DeploymentSettings& settings) {
    RequireLength(settings.keyText, "--key-text", services::kDesKeyLength, services::kDesKeyLength);
    // Bytes of 0x80 and above are refused whether char is signed or not: they are either negative
    // and below 0x20, or above 0x7E.
    for (char c : settings.keyText) {
        // The key text lands in a C++ string literal and a CMake string: printable, no quote or escape.
        if (c < 0x20 || c > 0x7E || c == '"' || c == '\\') {
            throw UsageError(
                "Failed to read option '--key-text': it must be printable ASCII without '\"' or '\\'.");
        }
    }
    RequireLength(settings.starterName, "--starter-name", 8, 15);
    RequireLength(settings.starterPassword, "--starter-password", 16, 23);
    // The namespace may be empty, unlike the name and password. It is still enciphered, so its key
    // is present in the file.
    RequireLength(settings.starterNamespace, "--starter-namespace", 0, 7);
    RequireSize(settings.starterSalt, "--starter-salt-hex", 16);
    RequireSize(settings.defaultSalt, "--default-salt-hex", 16);
    RequireSize(settings.desIv, "--des-iv-hex", services::kDesBlockLength);
    if (!settings.assemblyPublicKeyHex.empty()) {
        (void)ParseHex(settings.assemblyPublicKeyHex, "--assembly-public-key-hex", vm::AssemblyKey::kSize);
    }
    // ordered_json keeps the members in the order they are added, where the plain json type would
    // sort them by name.
    nlohmann::ordered_json file;
    file["comment"] = kComment;
    file["starterKeyText"] = settings.keyText;
    file["starterName"] = Stored(settings.starterName, settings);
    file["starterPassword"] = Stored(settings.starterPassword, settings);
    file["starterNamespace"] = Stored(settings.starterNamespace, settings);
    file["starterSaltHex"] = FormatHex(settings.starterSalt);
    file["defaultSaltHex"] = FormatHex(settings.defaultSalt);
    file["desIvHex"] = FormatHex(settings.desIv);
    file["assemblyPublicKeyHex"] = settings.assemblyPublicKeyHex;
    return file.dump(2) + "\n";
}

}  // namespace gh::app::hostpack
