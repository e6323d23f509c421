// Assembly images for tests of the content road: chunks signed with the key the build signs its content
// with (GH_ASSEMBLY_SIGNING_KEY_PATH, the build's demo key unless a deployment gives its own), so the host's
// compiled-in key accepts them.
#pragma once

#include <string_view>

#include "app/hostpack/Signing.hpp"
#include "platform/lang/Bytes.hpp"

namespace gh::testkit {

inline const app::hostpack::SigningKey& BuildSigningKey() {
    static const auto key = app::hostpack::SigningKey::Read(GH_ASSEMBLY_SIGNING_KEY_PATH);
    return key;
}

inline lang::Bytes SignedImage(std::string_view chunk) {
    const auto bytes = lang::Bytes::From(chunk);
    return lang::Bytes(app::hostpack::MakeSignedImage(bytes.Span(), &BuildSigningKey()));
}

}  // namespace gh::testkit
