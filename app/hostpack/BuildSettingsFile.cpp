#include "app/hostpack/BuildSettingsFile.hpp"

#include <nlohmann/json.hpp>

#include "app/hostpack/Hostpack.hpp"
#include "services/Base64.hpp"
#include "services/Des.hpp"

namespace gh::app::hostpack {
namespace {

constexpr char kComment[] =
    "Values a deployment fixes. Read by the build (generated header) and by the content tool. Make a "
    "deployment's own with `hostpack settings`.";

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

std::string Stored(const std::string& plain, const DeploymentSettings& settings) {
    const auto asBytes = [](const std::string& s) {
        return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
    };
    return services::EncodeBase64(
        services::DesCbcEncrypt(asBytes(settings.keyText), settings.desIv, asBytes(plain)));
}

}  // namespace

std::string FormatBuildSettings(const DeploymentSettings& settings) {
    RequireLength(settings.keyText, "--key-text", services::kDesKeyLength, services::kDesKeyLength);
    for (char c : settings.keyText) {
        // The key text lands in a C++ string literal and a CMake string: printable, no quote or escape.
        if (c < 0x20 || c > 0x7E || c == '"' || c == '\\') {
            throw UsageError(
                "Failed to read option '--key-text': it must be printable ASCII without '\"' or '\\'.");
        }
    }
    RequireLength(settings.starterName, "--starter-name", 8, 15);
    RequireLength(settings.starterPassword, "--starter-password", 16, 23);
    RequireLength(settings.starterNamespace, "--starter-namespace", 0, 7);
    RequireSize(settings.starterSalt, "--starter-salt-hex", 16);
    RequireSize(settings.defaultSalt, "--default-salt-hex", 16);
    RequireSize(settings.desIv, "--des-iv-hex", services::kDesBlockLength);

    nlohmann::ordered_json file;
    file["comment"] = kComment;
    file["starterKeyText"] = settings.keyText;
    file["starterName"] = Stored(settings.starterName, settings);
    file["starterPassword"] = Stored(settings.starterPassword, settings);
    file["starterNamespace"] = Stored(settings.starterNamespace, settings);
    file["starterSaltHex"] = FormatHex(settings.starterSalt);
    file["defaultSaltHex"] = FormatHex(settings.defaultSalt);
    file["desIvHex"] = FormatHex(settings.desIv);
    return file.dump(2) + "\n";
}

}  // namespace gh::app::hostpack
