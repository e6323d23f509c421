// The formats hostpack writes, read back by a second implementation: the openssl command. Key and
// IV come from `openssl kdf ... PBKDF2`, the cipher from `openssl enc`, assembly image signatures from
// `openssl pkeyutl -rawin`. Skipped when openssl is absent.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/hostpack/Hostpack.hpp"
#include "app/hostpack/Signing.hpp"
#include "gh/BuildSettings.hpp"
#include "host/ScriptArchive.hpp"
#include "platform/engine/AssetArchive.hpp"
#include "platform/vm/AssemblyImage.hpp"
#include "platform/vm/Errors.hpp"
#include "services/EncryptionMagic.hpp"
#include "tests/app/HostpackTestSupport.hpp"

namespace gh::app::hostpack {
namespace {

using test::Quote;
using test::RunTool;
using test::Shell;

class OpensslOracleTest : public test::ScratchTest {
  protected:
    void SetUp() override {
        if (!test::OnPath("openssl")) {
            GTEST_SKIP() << "the openssl command is not installed; the second-implementation checks need it";
        }
        ScratchTest::SetUp();
    }

    // 48 bytes of PBKDF2-HMAC-SHA1 with 2 iterations, as 96 hex digits, from `openssl kdf`.
    static std::string OpensslStream(const std::string& password, const std::string& saltHex) {
        const auto result =
            Shell("openssl kdf -keylen 48 -kdfopt digest:SHA1 -kdfopt " + Quote("pass:" + password) +
                  " -kdfopt hexsalt:" + saltHex + " -kdfopt iter:2 PBKDF2");
        EXPECT_EQ(result.status, 0);
        std::string hex;
        std::copy_if(result.out.begin(), result.out.end(), std::back_inserter(hex),
                     [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
        EXPECT_EQ(hex.size(), 96u) << result.out;
        return hex;
    }
};

const std::string kDefaultSaltHex = FormatHex(build::kDefaultSalt);

// Guards the assembly format against openssl: cipher text only, AES-256-CBC, PKCS#7, key then IV
// from one 48-byte PBKDF2 stream, in both directions.
TEST_F(OpensslOracleTest, AssemblyFormatMatchesOpenssl) {
    struct Case {
        std::size_t length;
        std::string saltHex;  // empty: hostpack's default salt
        std::string password;
    };
    const Case cases[] = {
        {0, "", "pw"},
        {15, "", "p\xC3\xA4ssword with space"},
        {16, "00112233445566778899aabbccddeeff", "pw"},
        {17, "0102030405060708", "pw"},
        {70001, "00112233445566778899aabbccddeeff", "another password"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        const std::string plain = test::Pattern(c.length);
        test::WriteText(Path("plain"), plain);
        std::vector<std::string> args = {"encrypt", "--password", c.password};
        if (!c.saltHex.empty()) {
            args.insert(args.end(), {"--salt-hex", c.saltHex});
        }
        args.insert(args.end(), {Path("plain"), Path("enc")});
        ASSERT_EQ(RunTool(args).status, 0);

        const std::string stream = OpensslStream(c.password, c.saltHex.empty() ? kDefaultSaltHex : c.saltHex);
        const std::string keyIv = " -K " + stream.substr(0, 64) + " -iv " + stream.substr(64);
        ASSERT_EQ(Shell("openssl enc -d -aes-256-cbc" + keyIv + " -in " + Quote(Path("enc")) + " -out " +
                        Quote(Path("dec")))
                      .status,
                  0);
        EXPECT_EQ(test::ReadText(Path("dec")), plain);

        ASSERT_EQ(Shell("openssl enc -e -aes-256-cbc" + keyIv + " -in " + Quote(Path("plain")) + " -out " +
                        Quote(Path("byopenssl")))
                      .status,
                  0);
        args[0] = "decrypt";
        args[args.size() - 2] = Path("byopenssl");
        args.back() = Path("back");
        ASSERT_EQ(RunTool(args).status, 0);
        EXPECT_EQ(test::ReadText(Path("back")), plain);
    }
}

// Guards the stored-string format against openssl: Base64 on one line of DES-CBC with PKCS#7,
// key the key text's bytes, IV the deployment's.
TEST_F(OpensslOracleTest, DesStringMatchesOpenssl) {
    const std::string key = std::string(build::kStarterKeyText);
    const std::string keyHex =
        FormatHex(std::span(reinterpret_cast<const std::uint8_t*>(key.data()), key.size()));
    for (const std::string text :
         {"StarterAsm", "", "exactly8", "na\xC3\xAFve \xE2\x9C\x93 and a longer text"}) {
        const auto made = RunTool({"des-string", "--key", key, text});
        ASSERT_EQ(made.status, 0) << made.err;
        ASSERT_EQ(std::count(made.out.begin(), made.out.end(), '\n'), 1) << made.out;
        test::WriteText(Path("stored"), made.out);
        const auto read =
            Shell("openssl base64 -d -A -in " + Quote(Path("stored")) + " | openssl enc -d -des-cbc -K " +
                  keyHex + " -iv " + FormatHex(build::kDesIv) + " -provider legacy -provider default");
        EXPECT_EQ(read.status, 0) << text;
        EXPECT_EQ(read.out, text);
    }
}

// Guards the image signature against openssl in both directions: an image that hostpack signs (key from
// keygen) verifies with `openssl pkeyutl -verify -rawin` over its first 8 bytes and its chunk, and
// fails there once a chunk byte changes; an image signed by `openssl pkeyutl -sign -rawin` (key from
// `openssl genpkey`) verifies in the host, under the public key openssl derives.
TEST_F(OpensslOracleTest, ImageSignatureMatchesOpenssl) {
    const std::string chunk = test::Pattern(5000);
    test::WriteText(Path("asm"), chunk);
    ASSERT_EQ(RunTool({"keygen", Path("key.pem")}).status, 0);
    ASSERT_EQ(RunTool({"archive", "--asset", "Game", "--password", "pw", "--out-dir", Path("out"), "--key",
                       Path("key.pem"), Path("asm")})
                  .status,
              0);
    auto archive =
        engine::AssetArchive::Open(lang::Text(Path("out/" + host::ArchiveFileName("Game").Str())), 0, 6);
    ASSERT_TRUE(archive);
    const std::string image(
        services::EncryptionMagic::Decrypt(archive->LoadTextAsset("Game")->GetBytes(), "pw", lang::Bytes())
            .AsStringView());
    ASSERT_EQ(image.size(), 72 + chunk.size());
    const std::string message = image.substr(0, 8) + image.substr(72);
    test::WriteText(Path("sig"), image.substr(8, 64));
    for (const bool tampered : {false, true}) {
        std::string m = message;
        m.back() = static_cast<char>(m.back() ^ (tampered ? 1 : 0));
        test::WriteText(Path("msg"), m);
        const auto verified =
            Shell("openssl pkeyutl -verify -rawin -inkey " + Quote(Path("key.pem")) + " -sigfile " +
                  Quote(Path("sig")) + " -in " + Quote(Path("msg")) + " 2>&1");
        EXPECT_EQ(verified.status == 0, !tampered) << verified.out;
    }

    ASSERT_EQ(Shell("openssl genpkey -algorithm ED25519 -out " + Quote(Path("ossl.pem"))).status, 0);
    ASSERT_EQ(Shell("openssl pkey -in " + Quote(Path("ossl.pem")) + " -pubout -outform DER -out " +
                    Quote(Path("ossl.der")))
                  .status,
              0);
    const std::string der = test::ReadText(Path("ossl.der"));
    ASSERT_EQ(der.size(), 44u);
    const auto key = vm::AssemblyKey::FromRaw(
        std::span(reinterpret_cast<const std::uint8_t*>(der.data()) + 12, vm::AssemblyKey::kSize));
    const auto prefix = vm::AssemblyImagePrefix();
    test::WriteText(Path("msg"), std::string(prefix.begin(), prefix.end()) + chunk);
    ASSERT_EQ(Shell("openssl pkeyutl -sign -rawin -inkey " + Quote(Path("ossl.pem")) + " -in " +
                    Quote(Path("msg")) + " -out " + Quote(Path("osig")))
                  .status,
              0);
    const std::string signature = test::ReadText(Path("osig"));
    ASSERT_EQ(signature.size(), 64u);
    const std::string osslImage = std::string(prefix.begin(), prefix.end()) + signature + chunk;
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(osslImage.data()),
                                              osslImage.size());
    const auto verifiedChunk = vm::VerifyAssemblyImage(bytes, key);
    EXPECT_EQ(std::string(verifiedChunk.begin(), verifiedChunk.end()), chunk);
    EXPECT_THROW(vm::VerifyAssemblyImage(bytes, SigningKey::Read(Path("key.pem")).PublicKey()),
                 vm::SignatureError);
}

}  // namespace
}  // namespace gh::app::hostpack
