// The assembly loader on arbitrary Lua source that arrives in a signed image: the input is signed with the
// fixed key pair inside the target, so that any source text passes the image check and reaches the loader
// through Domain::LoadAssembly(image, name, key), under the bounds of BoundedLoad.hpp. The image must
// verify (the target signed it); what the chunk then does is reported as for assembly_source.
#include <openssl/evp.h>

#include <lua.hpp>

#include <memory>
#include <vector>

#include "fuzz/BoundedLoad.hpp"
#include "fuzz/FixedKey.hpp"
#include "fuzz/FuzzSupport.hpp"
#include "fuzz/Targets.hpp"
#include "platform/vm/AssemblyImage.hpp"

namespace gh::fuzz::signed_assembly {
namespace {

// The image of `chunk`, signed with the fixed private key.
lang::Bytes SignedImage(std::span<const std::uint8_t> chunk) {
    static const std::shared_ptr<EVP_PKEY> key(
        EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, kFixedPrivateKey.data(),
                                     kFixedPrivateKey.size()),
        &EVP_PKEY_free);
    const std::vector<std::uint8_t> message = vm::AssemblyImageMessage(chunk);
    std::array<std::uint8_t, vm::kAssemblySignatureSize> signature{};
    std::size_t length = signature.size();
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!key || !ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(ctx.get(), signature.data(), &length, message.data(), message.size()) != 1) {
        Fail("the fixed key did not sign");
    }
    const std::vector<std::uint8_t> image = vm::MakeAssemblyImage(signature, chunk);
    return lang::Bytes::From(std::span<const std::uint8_t>(image));
}

}  // namespace

int FuzzOne(const std::uint8_t* data, std::size_t size) {
    if (size > 0 && data[0] == LUA_SIGNATURE[0]) {
        return 0;  // source text only: a binary chunk is not checked by Lua's loader
    }
    static const vm::AssemblyKey key = vm::AssemblyKey::FromHex(kFixedPublicKeyHex);
    const lang::Bytes image = SignedImage({data, size});
    LoadBounded([&](vm::Domain& d) { d.LoadAssembly(image, "Fuzz", key); });
    return 0;
}

}  // namespace gh::fuzz::signed_assembly
