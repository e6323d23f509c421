// The starter's loading routine. Its asset name, password and namespace are stored as DES strings under
// the deployment's key text (build settings); failures to decipher come back as the stored text itself.
#include "host/VmEntryStarter.hpp"

#include <filesystem>

#include "gh/BuildSettings.hpp"
#include "host/ScriptArchive.hpp"
#include "host/shared/APPUtils.hpp"
#include "host/shared/AppDefines.hpp"
#include "host/shared/AppGlobal.hpp"
#include "host/shared/KeyDefines.hpp"
#include "platform/engine/Application.hpp"
#include "platform/engine/Uri.hpp"
#include "platform/engine/WebRequest.hpp"
#include "services/EncryptionMagic.hpp"

namespace gh::host {
namespace {

using services::EncryptionMagic;

constexpr ScriptHost::Profile kStarterProfile{"Entry", "Enter", true, true};

// The DES key text of the stored strings, and the stored namespace.
const lang::Text& KeyText() {
    // Built at the first call, so it does not depend on the order in which other source files
    // initialize their globals.
    static const lang::Text text{build::kStarterKeyText};
    return text;
}
const lang::Text& StoredNamespace() {
    static const lang::Text text{build::kStarterNamespace};
    return text;
}

lang::Text JoinPath(const lang::Text& dir, const lang::Text& name) {
    return lang::Text((std::filesystem::path(dir.View()) / std::filesystem::path(name.View())).string());
}

}  // namespace

VmEntryStarter::VmEntryStarter() : ScriptHost(kStarterProfile) {}

lang::Ref<lang::Coroutine> VmEntryStarter::InitializeVm() {
    vmInitializer = std::make_unique<VmInitializer>();
    const lang::Text versionPath = JoinPath(engine::Application::ShippedAssetsPath(), KeyDefines::FILE_VER);
    auto request = engine::WebRequest::Get(engine::Uri(versionPath).AbsoluteUri());
    // Disposing of the request releases the download buffer too, so the response bytes must be
    // read before request->Dispose() below.
    request->SetDisposeDownloadBufferOnDispose(true);
    co_yield request->Send();

    // A null body or one under four bytes gives -1 here instead of an error, and loading goes on
    // with that number. Both versions are stored before LoadAssembly, which takes them as
    // arguments.
    AppGlobal::internalVer = APPUtils::ReadVer(request->ResponseBytes());
    AppGlobal::externalVer = APPUtils::ReadVer(JoinPath(AppDefines::GetDLCPath(), KeyDefines::FILE_VER));
    request->Dispose();

    const lang::Text name = EncryptionMagic::DecryptDEString(KeyDefines::Starter, KeyText());
    const bool loaded = LoadAssembly(
        name, ArchiveFileName(name), AppGlobal::internalVer, AppGlobal::externalVer,
        [](const lang::Bytes& bytes) {
            // The password is deciphered inside the callback, so this work is done only when
            // LoadAssembly has bytes to decipher.
            const lang::Text password =
                EncryptionMagic::DecryptDEString(KeyDefines::EncryptPasswordStarter, KeyText());
            return EncryptionMagic::Decrypt(bytes, password, KeyDefines::EncryptSaltStarter);
        },
        [] { return EncryptionMagic::DecryptDEString(StoredNamespace(), KeyText()); });
    if (loaded) {
        Prewarm();
    }
}

void VmEntryStarter::Prewarm() {
    PrewarmIgnoringFailure("Starter.Downloader");
    PrewarmIgnoringFailure("Starter.TaskClearDumpedAssets");
    PrewarmNumbered("Starter.ThreadPrewarm");
}

// Order matters: the script's own Dispose runs first, while its domain is still held, and the
// helper and initializer are released after it. Clearing the cached methods and marking the state
// come last, so later frame callbacks find no method to call.
void VmEntryStarter::Dispose() {
    if (ilHelper) {
        ForwardDispose();
    }
    ilHelper.reset();
    // Null on a second call, and also when the host is disposed of before InitializeVm has begun,
    // since that routine creates the initializer as its first step.
    if (vmInitializer) {
        vmInitializer->Dispose();
        vmInitializer.reset();
    }
    ClearCachedMethods();
    MarkDisposed();
}

void VmEntryStarter::OnStartRestartCall() {
    Dispose();
}

}  // namespace gh::host
