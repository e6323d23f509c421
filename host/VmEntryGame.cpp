/*
 * Loads the game's script assembly from a hand-over record, one frame after its routine starts.
 * InitializeVm takes the archive name from the record, reads the downloaded version again and
 * gives both to LoadAssembly with callbacks for the password step and the namespace. Prewarming
 * follows only a successful load, since it works through the helper that the load leaves behind.
 */
#include "host/VmEntryGame.hpp"

#include <filesystem>

#include "host/ScriptArchive.hpp"
#include "host/shared/APPUtils.hpp"
#include "host/shared/AppDefines.hpp"
#include "host/shared/AppGlobal.hpp"
#include "host/shared/KeyDefines.hpp"
#include "services/EncryptionMagic.hpp"

namespace gh::host {
namespace {

constexpr ScriptHost::Profile kGameProfile{"GameEntry", "Entry", false, false};

}  // namespace

VmEntryGame::VmEntryGame() : ScriptHost(kGameProfile) {}

lang::Ref<lang::Coroutine> VmEntryGame::InitializeVm() {
    co_yield lang::Value();
    if (!entryConfig) {
        co_return;
    }
    vmInitializer = std::make_unique<VmInitializer>();
    const auto config = entryConfig;
    // The file name first: a null name raises in the digest before the downloaded version is read.
    const lang::Text fileName = ArchiveFileName(config->name);
    const auto versionPath =
        std::filesystem::path(AppDefines::GetDLCPath().View()) / KeyDefines::FILE_VER.Str();
    AppGlobal::externalVer = APPUtils::ReadVer(lang::Text(versionPath.string()));
    const bool loaded = LoadAssembly(
        config->name, fileName, AppGlobal::internalVer, AppGlobal::externalVer,
        [&config](const lang::Bytes& bytes) {
            return services::EncryptionMagic::Decrypt(bytes, config->decryptionKey, config->decryptionSalt);
        },
        [&config] { return config->ns; });
    if (loaded) {
        Prewarm();
    }
}

void VmEntryGame::Prewarm() {
    // With the namespace "Game" this asks for "Game.ZySocket", while the numbered names below
    // carry no namespace: "ZySocket.ThreadPrewarm0" up to "ZySocket.ThreadPrewarm9".
    PrewarmIgnoringFailure(lang::Text(std::string(entryConfig->ns.View()) + ".ZySocket"));
    PrewarmNumbered("ZySocket.ThreadPrewarm");
}

}  // namespace gh::host
