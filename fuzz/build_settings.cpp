// The content tool's build-settings reader on arbitrary file bytes. A file that reads and whose values
// the tool would write again must read back, once written, to the same settings.
#include <string>

#include "app/hostpack/BuildSettingsFile.hpp"
#include "app/hostpack/Hostpack.hpp"
#include "fuzz/FuzzSupport.hpp"
#include "fuzz/Targets.hpp"
#include "platform/lang/Error.hpp"

namespace gh::fuzz::build_settings {
namespace {

bool Same(const app::hostpack::DeploymentSettings& a, const app::hostpack::DeploymentSettings& b) {
    return a.keyText == b.keyText && a.starterName == b.starterName &&
           a.starterPassword == b.starterPassword && a.starterNamespace == b.starterNamespace &&
           a.starterSalt == b.starterSalt && a.defaultSalt == b.defaultSalt && a.desIv == b.desIv;
}

}  // namespace

int FuzzOne(const std::uint8_t* data, std::size_t size) {
    app::hostpack::DeploymentSettings settings;
    try {
        settings = app::hostpack::ReadBuildSettings(WriteScratchFile({data, size}));
    } catch (const lang::FormatError&) {
        return 0;
    }
    std::string formatted;
    try {
        formatted = app::hostpack::FormatBuildSettings(settings);
    } catch (const app::hostpack::UsageError&) {
        return 0;
    }
    const auto path =
        WriteScratchFile({reinterpret_cast<const std::uint8_t*>(formatted.data()), formatted.size()});
    if (!Same(app::hostpack::ReadBuildSettings(path), settings)) {
        Fail("formatted build settings read back different");
    }
    return 0;
}

}  // namespace gh::fuzz::build_settings
