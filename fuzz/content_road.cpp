// The content road on arbitrary archive bytes, as the host takes a script archive: opened at the script-
// archive offset, its text asset "Fuzz" loaded, deciphered under a fixed password and salt, and the image
// verified against the fixed public key. Each step succeeds or refuses with its documented kind (the
// archive's FormatError or IOError, the decipher's CipherError, the image's FormatError or
// SignatureError); a verified image's chunk lies inside the deciphered image.
#include "fuzz/FixedKey.hpp"
#include "fuzz/FuzzSupport.hpp"
#include "fuzz/Targets.hpp"
#include "host/shared/KeyDefines.hpp"
#include "platform/engine/AssetArchive.hpp"
#include "platform/lang/Error.hpp"
#include "platform/vm/AssemblyImage.hpp"
#include "platform/vm/Errors.hpp"
#include "services/EncryptionMagic.hpp"

namespace gh::fuzz::content_road {

// The seeds in corpus/content_road were made with: hostpack archive --asset Fuzz.bytes --password
// fuzz-password --salt-hex 66757a7a2d73616c742d313233343536 --key KEY (KEY: the fixed key pair's
// private key as PEM), and damaged copies of those.
constexpr std::string_view kPassword = "fuzz-password";
constexpr std::string_view kSalt = "fuzz-salt-123456";

int FuzzOne(const std::uint8_t* data, std::size_t size) {
    SilenceLog();
    static const vm::AssemblyKey key = vm::AssemblyKey::FromHex(kFixedPublicKeyHex);
    const auto path = WriteScratchFile({data, size});
    try {
        lang::Ref<engine::AssetArchive> archive =
            engine::AssetArchive::Open(lang::Text(path.string()), 0, host::KeyDefines::ABOffset);
        lang::Ref<engine::TextAsset> asset = archive ? archive->LoadTextAsset("Fuzz") : nullptr;
        if (!asset) {
            return 0;
        }
        const lang::Bytes image = services::EncryptionMagic::Decrypt(
            asset->SharedBytes(), lang::Text(kPassword), lang::Bytes::From(kSalt));
        archive->Unload(true);
        const std::span<const std::uint8_t> all = image.Span();
        const std::span<const std::uint8_t> chunk = vm::VerifyAssemblyImage(all, key, "Fuzz");
        if (chunk.data() < all.data() || chunk.data() + chunk.size() != all.data() + all.size()) {
            Fail("a verified chunk lies outside its image");
        }
    } catch (const lang::FormatError&) {
    } catch (const lang::IOError&) {
    } catch (const lang::CipherError&) {
    } catch (const vm::SignatureError&) {
    }
    return 0;
}

}  // namespace gh::fuzz::content_road
