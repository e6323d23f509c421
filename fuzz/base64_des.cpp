// The strict Base64 decoder and the DES stored-string decipher on arbitrary text. A text the decoder
// accepts must be exactly the encoding of what it decoded to; the decipher, under the deployment's key
// text and under a key of the wrong length, must never raise (on failure it hands its input back).
#include <string_view>

#include "fuzz/FuzzSupport.hpp"
#include "fuzz/Targets.hpp"
#include "gh/BuildSettings.hpp"
#include "services/Base64.hpp"
#include "services/EncryptionMagic.hpp"

namespace gh::fuzz::base64_des {

int FuzzOne(const std::uint8_t* data, std::size_t size) {
    SilenceLog();
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const auto decoded = services::DecodeBase64(text)) {
        if (services::EncodeBase64(*decoded) != text) {
            Fail("an accepted Base64 text is not the encoding of its bytes");
        }
    }
    const lang::Text input(text);
    (void)services::EncryptionMagic::Base64ToString(input);
    (void)services::EncryptionMagic::DecryptDEString(input, lang::Text(build::kStarterKeyText));
    const lang::Text failed = services::EncryptionMagic::DecryptDEString(input, lang::Text("short"));
    if (failed != input) {
        Fail("a failed stored-string decipher did not hand its input back");
    }
    return 0;
}

}  // namespace gh::fuzz::base64_des
