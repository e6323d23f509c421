// What the start-up benchmarks share: script archives written as the hosts read them (a starter of
// generated classes with its version file, and a 1 MiB game beside it, each image signed with the build's
// assembly signing key), the raw work of a boot on such an archive (bare EVP and bare Lua, no signature
// check), and a player booted until its starter host has left loading.
#pragma once

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <lua.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/hostpack/Signing.hpp"
#include "bench/support/ClassMix.hpp"
#include "bench/support/RawLua.hpp"
#include "gh/BuildSettings.hpp"
#include "host/Entry.hpp"
#include "host/ScriptArchive.hpp"
#include "host/VmEntryStarter.hpp"
#include "host/shared/GameEntryConfig.hpp"
#include "host/shared/KeyDefines.hpp"
#include "host/shared/LifecycleSingleton.hpp"
#include "host/shared/VmHelper.hpp"
#include "platform/engine/Application.hpp"
#include "platform/engine/AssetArchiveWriter.hpp"
#include "platform/engine/Player.hpp"
#include "platform/engine/SceneObject.hpp"
#include "services/EncryptionMagic.hpp"

namespace gh::host::bench {

namespace fs = std::filesystem;
using services::EncryptionMagic;

// The starter's asset name, password and namespace, deciphered from the stored strings as the host does.
struct StarterSecrets {
    lang::Text name, password, ns;
};

inline const StarterSecrets& Secrets() {
    static const StarterSecrets secrets = [] {
        const lang::Text key(build::kStarterKeyText);
        return StarterSecrets{EncryptionMagic::DecryptDEString(KeyDefines::Starter, key),
                              EncryptionMagic::DecryptDEString(KeyDefines::EncryptPasswordStarter, key),
                              EncryptionMagic::DecryptDEString(lang::Text(build::kStarterNamespace), key)};
    }();
    return secrets;
}

// The entry types ahead of the generated classes: empty entry methods.
inline constexpr const char* kStarterEntry = R"lua(
local Entry = class "Starter.Entry" {}
Entry.static.Enter = function() end
Entry.static.Update = function() end
Entry.static.LateUpdate = function() end
)lua";
inline constexpr const char* kGameEntry = R"lua(
local GameEntry = class "Game.GameEntry" {}
GameEntry.static.Entry = function() end
GameEntry.static.Update = function() end
GameEntry.static.LateUpdate = function() end
)lua";

// The game that the hand-over starts, from the starter's shipped-assets directory.
inline lang::Ref<GameEntryConfig> GameConfig() {
    auto config = std::make_shared<GameEntryConfig>();
    config->name = lang::Text("Game");
    config->ns = lang::Text("Game");
    config->decryptionKey = lang::Text("game-password");
    config->decryptionSalt = lang::Bytes::From("game-salt-16byte");
    return config;
}

// One script archive as a host reads it, and where its text asset's bytes lie in the file.
struct ArchiveContent {
    fs::path file;
    lang::Text password;
    lang::Bytes salt;
    lang::Bytes enciphered;        // the text asset's bytes
    lang::Bytes image;             // the signed image they decipher to
    std::size_t cipherOffset = 0;  // where they lie in the file
    std::size_t cipherLength = 0;
};

inline void WriteFile(const fs::path& path, std::span<const std::uint8_t> bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<std::uint8_t> ReadWholeFile(const fs::path& path) {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(fs::file_size(path)));
    std::FILE* f = std::fopen(path.c_str(), "rb");
    const std::size_t got = f ? std::fread(bytes.data(), 1, bytes.size(), f) : 0;
    if (f) {
        std::fclose(f);
    }
    bytes.resize(got);
    return bytes;
}

// The image of `chunk`, signed with the key the build signs its content with.
inline lang::Bytes SignedImage(const lang::Bytes& chunk) {
    static const auto key = app::hostpack::SigningKey::Read(GH_ASSEMBLY_SIGNING_KEY_PATH);
    return lang::Bytes(app::hostpack::MakeSignedImage(chunk.Span(), &key));
}

inline ArchiveContent WriteArchive(const fs::path& dir, const lang::Text& assetName, const lang::Bytes& chunk,
                                   const lang::Text& password, const lang::Bytes& salt) {
    ArchiveContent content;
    content.file = dir / ArchiveFileName(assetName).Str();
    content.password = password;
    content.salt = salt;
    content.image = SignedImage(chunk);
    content.enciphered = EncryptionMagic::Encrypt(content.image, password, salt);
    engine::AssetArchiveWriter writer;
    writer.AddTextAsset(ArchiveTextAssetName(assetName), content.enciphered);
    const lang::Bytes file = writer.Write(static_cast<std::size_t>(KeyDefines::ABOffset));
    WriteFile(content.file, file.Span());
    // The one entry's data ends the file.
    content.cipherLength = content.enciphered.Length();
    content.cipherOffset = file.Length() - content.cipherLength;
    return content;
}

// One starter per shipped-assets directory, with a version file and the game's archive beside it.
struct StarterContent {
    fs::path assets;
    ArchiveContent starter;
    ArchiveContent game;
};

inline fs::path Root() {
    static const fs::path root = fs::temp_directory_path() / ("gh-host-bench-" + std::to_string(::getpid()));
    return root;
}
inline fs::path DataDir() {
    return Root() / "data";
}

inline StarterContent MakeStarter(const std::string& dirName, const lang::Bytes& chunk) {
    StarterContent content;
    content.assets = Root() / dirName;
    fs::create_directories(content.assets);
    const StarterSecrets& s = Secrets();
    content.starter = WriteArchive(content.assets, s.name, chunk, s.password, KeyDefines::EncryptSaltStarter);
    const auto game = GameConfig();
    static const lang::Bytes gameImage =
        gh::bench::ClassMixImage("Game", std::size_t{1} << 20, "Game", kGameEntry);
    content.game =
        WriteArchive(content.assets, game->name, gameImage, game->decryptionKey, game->decryptionSalt);
    const std::uint8_t version[4] = {1, 0, 0, 0};
    WriteFile(content.assets / KeyDefines::FILE_VER.Str(), version);
    return content;
}

// The raw deciphering of one archive: the whole file read, key and IV by PBKDF2-HMAC-SHA1, bare EVP
// AES-256-CBC into an array of the cipher text's length; the file's bytes go when it returns. Sets
// `error` when a step fails.
inline std::vector<std::uint8_t> RawDecipher(const ArchiveContent& archive, std::string& error) {
    const std::vector<std::uint8_t> file = ReadWholeFile(archive.file);
    const std::size_t length = archive.cipherLength;
    if (file.size() < archive.cipherOffset + length) {
        error = "the archive file is short";
        return {};
    }
    unsigned char keyIv[48];
    const std::string_view password = archive.password.View();
    const auto salt = archive.salt.Span();
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    std::vector<std::uint8_t> plain(length + 16);
    int n = 0, last = 0;
    const bool ok = PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                                      static_cast<int>(salt.size()), EncryptionMagic::Iterations, EVP_sha1(),
                                      static_cast<int>(sizeof keyIv), keyIv) == 1 &&
                    EVP_DecryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, keyIv, keyIv + 32) == 1 &&
                    EVP_DecryptUpdate(ctx, plain.data(), &n, file.data() + archive.cipherOffset,
                                      static_cast<int>(length)) == 1 &&
                    EVP_DecryptFinal_ex(ctx, plain.data() + n, &last) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok) {
        error = "EVP failed";
        return {};
    }
    plain.resize(static_cast<std::size_t>(n + last));
    return plain;
}

// The image's chunk, its header skipped unchecked.
inline std::span<const std::uint8_t> RawChunk(std::span<const std::uint8_t> image) {
    return image.subspan(std::min(image.size(), vm::kAssemblyImageHeaderSize));
}

// The raw work of a boot: the deciphering above, then a fresh Lua state runs the image's chunk (no
// signature check). Returns the state (the caller closes it), or null with the reason in `error`.
inline lua_State* RawBoot(const ArchiveContent& archive, std::string& error) {
    const std::vector<std::uint8_t> plain = RawDecipher(archive, error);
    if (!error.empty()) {
        return nullptr;
    }
    const std::string chunk = "=" + std::string(Secrets().ns.View());
    return gh::bench::RawLoadAndRun(RawChunk(plain), chunk.c_str(), error);
}

// A booted engine: a player in deterministic frames whose scene 1 holds "Entry", started and run until
// the starter host has left its loading state. Going away, it clears the process-wide instances the
// boot set, so the next boot starts as the first did.
class BootedPlayer {
  public:
    explicit BootedPlayer(const StarterContent& content) : player_(Options()) {
        player_.SetFailureObserver([this](const lang::Ref<engine::Component>&, std::string_view message) {
            if (failure_.empty()) {
                failure_ = std::string(message);
            }
        });
        player_.RegisterScene(1, lang::Text("Main"),
                              [] { engine::SceneObject::Create(Entry::kObjectName)->AddComponent<Entry>(); });
        engine::Application::SetShippedAssetsPath(lang::Text(content.assets.string()));
        engine::Application::SetPersistentDataPath(lang::Text(DataDir().string()));
        player_.Start(1);
        player_.RunUntil(
            [] {
                const auto starter = Starter();
                return starter && starter->GetState() != ScriptHost::State::Loading;
            },
            30);
    }
    ~BootedPlayer() {
        VmHelper::Ins.reset();
        LifecycleSingleton::Ins.reset();
    }
    BootedPlayer(const BootedPlayer&) = delete;
    BootedPlayer& operator=(const BootedPlayer&) = delete;

    engine::Player& Player() noexcept { return player_; }

    static lang::Ref<VmEntryStarter> Starter() {
        const auto entry = engine::SceneObject::Find(Entry::kObjectName);
        return entry ? entry->GetComponent<VmEntryStarter>() : nullptr;
    }

    // Empty when the starter is Running and its start method was found and called once; else why not.
    std::string Problem() const {
        const auto starter = Starter();
        if (!starter || starter->GetState() != ScriptHost::State::Running) {
            return "the starter host did not reach Running" + (failure_.empty() ? "" : ": " + failure_);
        }
        const auto methods = starter->EntryMethods();
        if (!methods.back().found || methods.back().calls != 1) {
            return "the starter's start method was not called";
        }
        return "";
    }
    // Whether the boot succeeded; otherwise skips `state` with the problem.
    bool RunningOrSkip(benchmark::State& state) const {
        if (const std::string problem = Problem(); !problem.empty()) {
            state.SkipWithError(problem.c_str());
            return false;
        }
        return true;
    }

  private:
    static engine::PlayerOptions Options() {
        engine::PlayerOptions options;
        options.frameTime = 0.02;
        options.fixedDeltaTime = 0.02f;  // one physics pass a frame
        return options;
    }

    engine::Player player_;
    std::string failure_;
};

}  // namespace gh::host::bench
