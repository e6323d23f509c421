// Host constants, the download path, version files and the boot step.
#include <filesystem>
#include <fstream>
#include <system_error>

#include "gh/BuildSettings.hpp"
#include "host/shared/APPUtils.hpp"
#include "host/shared/AppDefines.hpp"
#include "host/shared/KeyDefines.hpp"
#include "host/shared/RunningEnvironment.hpp"
#include "platform/engine/Log.hpp"
#include "platform/lang/Error.hpp"
#include "services/TemporaryPrefs.hpp"

namespace gh::host {

const lang::Text KeyDefines::FILE_VER = "ver";
const lang::Text KeyDefines::Starter = lang::Text(build::kStarterName);
const lang::Text KeyDefines::EncryptPasswordStarter = lang::Text(build::kStarterPassword);
const lang::Bytes KeyDefines::EncryptSaltStarter = lang::Bytes::From(build::kStarterSalt);
const std::uint64_t KeyDefines::ABOffset = 6;
const lang::Text KeyDefines::AOTCodeVer = "AOTCodeVer";

const lang::Text AppDefines::DLCDirName = "dlc";

lang::Text AppDefines::GetDLCPath() {
    // A null dlcPath marks the path as not yet computed. A base of "/data" gives "/data/dlc", and
    // later calls return that text even if the engine's directory has changed.
    if (dlcPath.IsNull()) {
        std::filesystem::path base(engine::Application::PersistentDataPath().View());
        dlcPath = lang::Text((base / std::filesystem::path(DLCDirName.View())).string());
    }
    return dlcPath;
}

lang::Text AppDefines::GetDLCPlatformDirName(engine::RuntimePlatform platform) {
    using P = engine::RuntimePlatform;
    // Editor and player share a name, and macOS shares "IOS" with the iPhone; a platform not
    // listed falls to "Others".
    switch (platform) {
        case P::MacOSEditor:
        case P::MacOSPlayer:
        case P::IPhonePlayer:
            return "IOS";
        case P::WindowsPlayer:
        case P::WindowsEditor:
            return "Windows";
        case P::Android:
            return "Android";
        case P::WebGLPlayer:
            return "WebGL";
        default:
            return "Others";
    }
}

std::int32_t APPUtils::ReadVer(const lang::Bytes& bytes) {
    if (bytes.IsNull() || bytes.Length() < 4) {
        return -1;
    }
    const auto* b = bytes.Data();
    // Each byte is widened to unsigned before its shift, so a high top byte cannot overflow a
    // signed int. Bytes 2C 01 00 00 give 300; FF FF FF FF gives -1, the same result as a missing
    // file.
    const std::uint32_t v = std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 |
                            std::uint32_t{b[3]} << 24;
    return static_cast<std::int32_t>(v);
}

std::int32_t APPUtils::ReadVer(const lang::Text& path) {
    if (path.IsNullOrEmpty()) {
        return -1;
    }
    const std::filesystem::path file(path.View());
    std::error_code ec;
    // The error_code form reports a failed lookup as false instead of throwing, so a directory or
    // an unreachable path also ends in -1.
    if (!std::filesystem::is_regular_file(file, ec)) {
        return -1;
    }
    std::ifstream in(file, std::ios::binary);
    std::vector<std::uint8_t> head(4);
    in.read(reinterpret_cast<char*>(head.data()), 4);
    // A file under four bytes sets the fail and end-of-file flags together and passes this test. A
    // file that exists but cannot be opened sets fail alone and raises.
    if (in.bad() || (!in && !in.eof())) {
        throw lang::IOError("Failed to read version file '" + file.string() + "': the read failed.");
    }
    // Cuts the buffer to the bytes really read. Without it, a three-byte file 01 02 03 would be
    // padded with a zero and read as 197121 instead of -1.
    head.resize(static_cast<std::size_t>(in.gcount()));
    return ReadVer(lang::Bytes(std::move(head)));
}

lang::Text APPUtils::ABExtension(const lang::Text& name) {
    return lang::Text(std::string(name.View()) + ".bundle");
}

void RunningEnvironment::Init() {
    services::TemporaryPrefs::Set(KeyDefines::AOTCodeVer, 2);
    // With the engine log off from here on, the failure a ScriptHost keeps is still available for
    // reports.
    engine::Log::SetEnabled(false);
    isEditor = false;
    isAndroid = true;
    isIOS = false;
    isDebug = false;
    logUploadEnabled = false;
}

}  // namespace gh::host
