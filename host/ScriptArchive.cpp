/*
 * Maps asset names to archive names and opens one of two copies of an archive. The name functions
 * work on text alone, while the open functions join a file name to a directory and go through one
 * helper, so both copies are opened the same way. Nothing is remembered between calls; the result
 * tells the caller which path was tried last.
 */
#include "host/ScriptArchive.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "host/shared/APPUtils.hpp"
#include "host/shared/AppDefines.hpp"
#include "host/shared/KeyDefines.hpp"
#include "platform/engine/Application.hpp"
#include "services/EncryptionMagic.hpp"

namespace gh::host {
namespace {

namespace fs = std::filesystem;

lang::Text Join(const lang::Text& dir, const lang::Text& name) {
    return lang::Text((fs::path(dir.View()) / fs::path(name.View())).string());
}

// The error_code overload does not raise on a file-system error, so an unreadable path counts as
// absent and the shipped copy is chosen.
bool FileExists(const lang::Text& path) {
    std::error_code ec;
    return fs::exists(fs::path(path.View()), ec);
}

lang::Ref<engine::AssetArchive> Open(const lang::Text& path) {
    return engine::AssetArchive::Open(path, 0, KeyDefines::ABOffset);
}

}  // namespace

lang::Text ArchiveFileName(const lang::Text& assetName) {
    std::string hex = services::EncryptionMagic::MD5(assetName).Str();
    // Changes ASCII letters only, whatever the locale: 'D' is 68 - 65 + 97 = 100, 'd'.
    std::transform(hex.begin(), hex.end(), hex.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    });
    return APPUtils::ABExtension(lang::Text(std::move(hex)));
}

lang::Text ArchiveTextAssetName(const lang::Text& assetName) {
    if (assetName.IsNull()) {
        return {};
    }
    return lang::Text(fs::path(assetName.View()).stem().string());
}

OpenedArchive OpenScriptArchive(const lang::Text& fileName, std::int32_t shippedVersion,
                                std::int32_t downloadedVersion) {
    const lang::Text shippedPath = Join(engine::Application::ShippedAssetsPath(), fileName);
    const lang::Text downloadedPath = Join(AppDefines::GetDLCPath(), fileName);
    // Equal versions, such as 3 and 3, choose the shipped copy; the disk is checked only when the
    // downloaded version is higher.
    const bool useDownloaded = shippedVersion < downloadedVersion && FileExists(downloadedPath);
    const lang::Text chosen = useDownloaded ? downloadedPath : shippedPath;
    // Only an exception leads to the other copy; a null archive is returned as it is.
    try {
        return {Open(chosen), chosen, useDownloaded};
    } catch (const std::exception&) {
        const lang::Text other = chosen == downloadedPath ? shippedPath : downloadedPath;
        // Leaves shippedUntried false, since both copies have now been tried.
        return {Open(other), other};
    }
}

// shippedUntried stays false here too, which ends the retry loop in ScriptHost::LoadAssembly after
// this copy.
OpenedArchive OpenShippedScriptArchive(const lang::Text& fileName) {
    const lang::Text shippedPath = Join(engine::Application::ShippedAssetsPath(), fileName);
    return {Open(shippedPath), shippedPath};
}

}  // namespace gh::host
