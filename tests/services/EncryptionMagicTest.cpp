// EncryptionMagic's formats and failure contracts. A bare EVP AES-CBC over the PBKDF2 stream (itself
// checked against RFC 6070) is the oracle for the assembly format.
#include "services/EncryptionMagic.hpp"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "gh/BuildSettings.hpp"
#include "platform/engine/Log.hpp"
#include "services/Base64.hpp"
#include "services/Des.hpp"
#include "services/KeyDerivation.hpp"
#include "tests/services/TestBytes.hpp"

namespace gh::services {
namespace {

using lang::Bytes;
using lang::Text;
using test::AsBytes;
using test::FromHex;
using test::ToHex;

// Restores the public settings and records the engine's error log.
class EncryptionMagicTest : public ::testing::Test {
  protected:
    void SetUp() override {
        engine::Log::SetEnabled(true);
        oldSink_ = engine::Log::SetSink([this](engine::LogLevel level, std::string_view line) {
            if (level == engine::LogLevel::Error) {
                errors_.emplace_back(line);
            }
        });
    }
    void TearDown() override {
        engine::Log::SetSink(oldSink_);
        EncryptionMagic::Iterations = iterations_;
        EncryptionMagic::KeySize = keySize_;
        EncryptionMagic::Salt = salt_;
    }

    static Bytes SaltBytes(std::string_view text) { return Bytes::From(text); }

    std::vector<std::string> errors_;

  private:
    engine::Log::Sink oldSink_;
    std::int32_t iterations_ = EncryptionMagic::Iterations;
    std::int32_t keySize_ = EncryptionMagic::KeySize;
    Bytes salt_ = EncryptionMagic::Salt;
};

// AES-CBC with PKCS#7 by plain EVP calls, independent of the code under test.
std::vector<std::uint8_t> ReferenceAesCbcEncrypt(std::span<const std::uint8_t> key,
                                                 std::span<const std::uint8_t> iv,
                                                 std::span<const std::uint8_t> plain) {
    const EVP_CIPHER* cipher = key.size() == 16   ? EVP_aes_128_cbc()
                               : key.size() == 24 ? EVP_aes_192_cbc()
                                                  : EVP_aes_256_cbc();
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    std::vector<std::uint8_t> out(plain.size() + 16);
    int n = 0, last = 0;
    EXPECT_EQ(EVP_EncryptInit_ex(ctx, cipher, nullptr, key.data(), iv.data()), 1);
    EXPECT_EQ(EVP_EncryptUpdate(ctx, out.data(), &n, plain.data(), static_cast<int>(plain.size())), 1);
    EXPECT_EQ(EVP_EncryptFinal_ex(ctx, out.data() + n, &last), 1);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(static_cast<std::size_t>(n + last));
    return out;
}

// Guards the padding arithmetic at block edges and the round trip.
TEST_F(EncryptionMagicTest, LengthsAtBlockEdgesRoundTrip) {
    const std::pair<std::size_t, std::size_t> cases[] = {{0, 16},  {1, 16},  {15, 16},
                                                         {16, 32}, {17, 32}, {1000, 1008}};
    for (const auto& [plainLength, cipherLength] : cases) {
        const Bytes plain(test::Pattern(plainLength));
        const Bytes enciphered = EncryptionMagic::Encrypt(plain, "pässword", SaltBytes("salt-of-16-bytes"));
        EXPECT_EQ(enciphered.Length(), cipherLength) << plainLength;
        const Bytes deciphered =
            EncryptionMagic::Decrypt(enciphered, "pässword", SaltBytes("salt-of-16-bytes"));
        EXPECT_TRUE(Bytes::SameContent(deciphered, plain)) << plainLength;
        EXPECT_NE(deciphered, plain) << "the result must be a new array";
    }
}

// Guards the key schedule: key and IV are one PBKDF2 stream cut at KeySize/8 (rounded toward
// zero), and Iterations, KeySize and Salt are read afresh at every call.
TEST_F(EncryptionMagicTest, KeyAndIvAreOneStreamUnderCurrentSettings) {
    struct Case {
        std::int32_t keySize, iterations;
        bool nullSalt;
    };
    const Case cases[] = {
        {256, 2, false}, {256, 2, true},  {128, 2, false}, {192, 2, true},
        {263, 2, false}, {256, 1, false}, {256, 3, true},
    };
    const auto plain = test::Pattern(40);
    const Bytes salt = SaltBytes("another 16 bytes");
    for (const auto& c : cases) {
        EncryptionMagic::KeySize = c.keySize;
        EncryptionMagic::Iterations = c.iterations;
        EncryptionMagic::Salt = SaltBytes(c.nullSalt ? "fresh default salt" : "ignored!");
        const Bytes useSalt = c.nullSalt ? EncryptionMagic::Salt : salt;
        const std::size_t keyLength = static_cast<std::size_t>(c.keySize / 8);
        std::vector<std::uint8_t> stream(keyLength + 16);
        DerivePbkdf2HmacSha1(AsBytes("password"), useSalt.Span(), c.iterations, stream);
        const auto expected = ReferenceAesCbcEncrypt(std::span(stream).first(keyLength),
                                                     std::span(stream).subspan(keyLength), plain);
        const Bytes got = EncryptionMagic::Encrypt(Bytes(plain), "password", c.nullSalt ? Bytes() : salt);
        EXPECT_EQ(ToHex(got.Span()), ToHex(expected))
            << c.keySize << '/' << c.iterations << '/' << c.nullSalt;
        EXPECT_TRUE(Bytes::SameContent(
            EncryptionMagic::Decrypt(got, "password", c.nullSalt ? Bytes() : useSalt), Bytes(plain)));
    }
}

// A cipher with a 64-bit block and an 8-byte key whose transforms pass the bytes through; it records
// the key and IV it is given and whether it was wiped. `Strict` makes it refuse an IV that is not 8
// bytes, as a real cipher of that block size would.
struct Keying {
    std::string key, iv;
    bool cleared = false;
};
template <bool Strict>
class EightByteBlockCipher {
  public:
    static inline Keying last;

    struct PassThrough {
        Bytes TransformFinal(std::span<const std::uint8_t> input) { return Bytes::From(input); }
    };
    static bool ValidKeyLength(std::size_t length) noexcept { return length == 8; }
    void SetMode(CipherMode /*mode*/) noexcept {}
    void SetKey(std::span<const std::uint8_t> key) { last.key = ToHex(key); }
    void SetIv(std::span<const std::uint8_t> iv) {
        if (Strict && iv.size() != 8) {
            throw lang::CipherError("Failed to set the IV of 'test cipher': not 8 bytes.");
        }
        last.iv = ToHex(iv);
    }
    PassThrough CreateEncryptor() const { return {}; }
    PassThrough CreateDecryptor() const { return {}; }
    void Clear() noexcept { last.cleared = true; }
};
static_assert(SymmetricCipher<EightByteBlockCipher<true>>);

// Guards the generic form: whatever the cipher's block, the key is the stream's first KeySize/8 bytes
// and the IV its next 16, and a cipher that refuses that IV fails the call after being wiped.
TEST_F(EncryptionMagicTest, GenericFormGivesEveryCipherTheStreamsSixteenByteIv) {
    using Lenient = EightByteBlockCipher<false>;
    using Strict = EightByteBlockCipher<true>;
    EncryptionMagic::KeySize = 64;
    const Bytes salt = SaltBytes("salt-of-16-bytes");
    std::vector<std::uint8_t> stream(8 + 16);
    DerivePbkdf2HmacSha1(AsBytes("pw"), salt.Span(), EncryptionMagic::Iterations, stream);
    const Bytes data(test::Pattern(24));
    for (bool encrypt : {true, false}) {
        SCOPED_TRACE(encrypt);
        Lenient::last = {};
        const Bytes out = encrypt ? EncryptionMagic::Encrypt<Lenient>(data, "pw", salt)
                                  : EncryptionMagic::Decrypt<Lenient>(data, "pw", salt);
        EXPECT_TRUE(Bytes::SameContent(out, data));
        EXPECT_EQ(Lenient::last.key, ToHex(std::span(stream).first(8)));
        EXPECT_EQ(Lenient::last.iv, ToHex(std::span(stream).subspan(8)));
        EXPECT_TRUE(Lenient::last.cleared);

        Strict::last = {};
        EXPECT_THROW((void)(encrypt ? EncryptionMagic::Encrypt<Strict>(data, "pw", salt)
                                    : EncryptionMagic::Decrypt<Strict>(data, "pw", salt)),
                     lang::CipherError);
        EXPECT_TRUE(Strict::last.cleared) << "the key is wiped when the IV is refused";
    }
}

// Guards the defaults: 2 iterations, 256-bit key, the deployment's salt, and that a null salt is
// exactly the default salt passed explicitly.
TEST_F(EncryptionMagicTest, DefaultsMatchTheDeployment) {
    EXPECT_EQ(EncryptionMagic::Iterations, 2);
    EXPECT_EQ(EncryptionMagic::KeySize, 256);
    EXPECT_TRUE(Bytes::SameContent(EncryptionMagic::Salt, Bytes::From(build::kDefaultSalt)));
    const Bytes plain = Bytes::From(std::string_view("assembly bytes"));
    const Bytes withNull = EncryptionMagic::Encrypt(plain, "pw");
    EXPECT_TRUE(Bytes::SameContent(withNull,
                                   EncryptionMagic::Encrypt(plain, "pw", Bytes::From(build::kDefaultSalt))));
    EXPECT_TRUE(Bytes::SameContent(withNull, EncryptionMagic::Encrypt(plain, "pw")));
}

// Guards the refusals OpenSSL would not make itself, for both directions; an error must leave
// the settings' later calls working.
TEST_F(EncryptionMagicTest, RefusesBadArgumentsAndSettings) {
    const Bytes good =
        EncryptionMagic::Encrypt(Bytes::From(std::string_view("data")), "pw", SaltBytes("12345678"));
    struct Case {
        const char* what;
        std::function<void()> setup;
        Bytes data;
        Text password;
        Bytes salt;
        std::string kind;
    };
    const auto none = [] {};
    const Case cases[] = {
        {"null password", none, good, Text(), SaltBytes("12345678"), "ArgumentNullError"},
        {"null data", none, Bytes(), "pw", SaltBytes("12345678"), "ArgumentNullError"},
        {"7-byte salt", none, good, "pw", SaltBytes("1234567"), "ArgumentError"},
        {"empty salt", none, good, "pw", SaltBytes(""), "ArgumentError"},
        {"no salt at all", [] { EncryptionMagic::Salt = Bytes(); }, good, "pw", Bytes(), "ArgumentNullError"},
        {"short default salt", [] { EncryptionMagic::Salt = Bytes(4); }, good, "pw", Bytes(),
         "ArgumentError"},
        {"Iterations 0", [] { EncryptionMagic::Iterations = 0; }, good, "pw", SaltBytes("12345678"),
         "ArgumentError"},
        {"Iterations -1", [] { EncryptionMagic::Iterations = -1; }, good, "pw", SaltBytes("12345678"),
         "ArgumentError"},
        {"KeySize 0", [] { EncryptionMagic::KeySize = 0; }, good, "pw", SaltBytes("12345678"), "CipherError"},
        {"KeySize 64", [] { EncryptionMagic::KeySize = 64; }, good, "pw", SaltBytes("12345678"),
         "CipherError"},
        {"KeySize 255", [] { EncryptionMagic::KeySize = 255; }, good, "pw", SaltBytes("12345678"),
         "CipherError"},
        {"KeySize 512", [] { EncryptionMagic::KeySize = 512; }, good, "pw", SaltBytes("12345678"),
         "CipherError"},
        {"KeySize -256", [] { EncryptionMagic::KeySize = -256; }, good, "pw", SaltBytes("12345678"),
         "CipherError"},
        {"KeySize max", [] { EncryptionMagic::KeySize = std::numeric_limits<std::int32_t>::max(); }, good,
         "pw", SaltBytes("12345678"), "CipherError"},
    };
    for (const auto& c : cases) {
        const Bytes defaultSalt = EncryptionMagic::Salt;
        c.setup();
        for (bool encrypt : {true, false}) {
            std::string kind = "none";
            try {
                encrypt ? (void)EncryptionMagic::Encrypt(c.data, c.password, c.salt)
                        : (void)EncryptionMagic::Decrypt(c.data, c.password, c.salt);
            } catch (const lang::Error& e) {
                kind = e.KindName();
                EXPECT_EQ(std::string(e.what()).rfind("Failed to ", 0), 0u) << e.what();
            }
            EXPECT_EQ(kind, c.kind) << c.what << (encrypt ? " (Encrypt)" : " (Decrypt)");
        }
        EncryptionMagic::Iterations = 2;
        EncryptionMagic::KeySize = 256;
        EncryptionMagic::Salt = defaultSalt;
    }
    EXPECT_TRUE(Bytes::SameContent(EncryptionMagic::Decrypt(good, "pw", SaltBytes("12345678")),
                                   Bytes::From(std::string_view("data"))));
}

// Guards that a wrong key or a damaged cipher text raises the cipher's error rather than
// returning bytes, and leaves no stale OpenSSL error behind.
TEST_F(EncryptionMagicTest, WrongKeyOrDamagedCipherTextRaisesCipherError) {
    const Bytes salt = SaltBytes("salt-of-16-bytes");
    const Bytes enciphered = EncryptionMagic::Encrypt(Bytes(test::Pattern(100)), "right", salt);
    auto cut = [&](std::size_t length) { return Bytes::From(enciphered.Span().first(length)); };
    struct Case {
        const char* what;
        Bytes data;
        Text password;
        Bytes salt;
    };
    const Case cases[] = {
        {"wrong password", enciphered, "wrong", salt},
        {"empty password", enciphered, "", salt},
        {"wrong salt", enciphered, "right", SaltBytes("salt-of-16-byteZ")},
        {"default salt", enciphered, "right", Bytes()},
        {"length not whole blocks", cut(enciphered.Length() - 1), "right", salt},
        {"last block missing", cut(enciphered.Length() - 16), "right", salt},
        {"empty", Bytes(std::size_t{0}), "right", salt},
    };
    for (const auto& c : cases) {
        EXPECT_THROW((void)EncryptionMagic::Decrypt(c.data, c.password, c.salt), lang::CipherError) << c.what;
        EXPECT_EQ(ERR_peek_error(), 0u) << c.what;
    }
}

// Guards the digest text (RFC 1321 suite, upper case), that text and bytes forms agree, that the
// shared buffer is emptied per call and that an earlier result is not changed by a later call.
TEST_F(EncryptionMagicTest, Md5MatchesRfc1321InUpperCase) {
    const std::pair<const char*, const char*> cases[] = {
        {"", "D41D8CD98F00B204E9800998ECF8427E"},
        {"a", "0CC175B9C0F1B6A831C399E269772661"},
        {"abc", "900150983CD24FB0D6963F7D28E17F72"},
        {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
        {"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "D174AB98D277D9F5A5611C2C9F419D9F"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57EDF4A22BE3C955AC49DA2E2107B67A"},
    };
    const Text first = EncryptionMagic::MD5(Text(cases[0].first));
    for (const auto& [input, digest] : cases) {
        EXPECT_EQ(EncryptionMagic::MD5(Text(input)), Text(digest)) << input;
        EXPECT_EQ(EncryptionMagic::MD5(Bytes::From(std::string_view(input))), Text(digest)) << input;
    }
    EXPECT_EQ(first, Text(cases[0].second));
    EXPECT_EQ(EncryptionMagic::MD5(Text("h\xC3\xA9llo")),
              EncryptionMagic::MD5(Bytes::From(std::string_view("h\xC3\xA9llo"))));
}

// Guards the null refusal of both forms and that the shared digest recovers after it.
TEST_F(EncryptionMagicTest, Md5RefusesNullAndRecovers) {
    EXPECT_THROW((void)EncryptionMagic::MD5(Text()), lang::ArgumentNullError);
    EXPECT_THROW((void)EncryptionMagic::MD5(Bytes()), lang::ArgumentNullError);
    EXPECT_EQ(EncryptionMagic::MD5(Text("abc")), Text("900150983CD24FB0D6963F7D28E17F72"));
}

// Guards both Base64 members: RFC 4648 vectors, null and empty passed through, invalid text
// handed back without a log line, ill-formed UTF-8 repaired by the default codec.
TEST_F(EncryptionMagicTest, Base64MembersFollowTheirContracts) {
    const std::pair<const char*, const char*> vectors[] = {
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foobar", "Zm9vYmFy"},
        {"h\xC3\xA9 \xE2\x9C\x93", "aMOpIOKckw=="},
    };
    for (const auto& [plain, encoded] : vectors) {
        EXPECT_EQ(EncryptionMagic::StringToBase64(plain), Text(encoded));
        EXPECT_EQ(EncryptionMagic::Base64ToString(encoded), Text(plain));
    }
    for (const Text& same : {Text(), Text("")}) {
        EXPECT_EQ(EncryptionMagic::StringToBase64(same), same);
        EXPECT_EQ(EncryptionMagic::Base64ToString(same), same);
    }
    for (const char* invalid : {"not base64!", "Zg", "Zm9v\n", "Zh=="}) {
        EXPECT_EQ(EncryptionMagic::Base64ToString(invalid), Text(invalid));
    }
    EXPECT_EQ(EncryptionMagic::Base64ToString("/w=="), Text("\xEF\xBF\xBD"));
    EXPECT_EQ(EncryptionMagic::Base64ToString("YcCAYg=="), Text("a\xEF\xBF\xBD\xEF\xBF\xBD"
                                                                "b"));
    EXPECT_TRUE(errors_.empty());
}

Text StoredString(std::string_view plain, std::string_view key) {
    return Text(EncodeBase64(DesCbcEncrypt(AsBytes(key), build::kDesIv, AsBytes(plain))));
}

// Guards the stored-string format: key bytes (not characters) as DES key, Keys as IV, UTF-8 out.
TEST_F(EncryptionMagicTest, DecryptDEStringReadsStoredStrings) {
    const std::pair<const char*, const char*> cases[] = {
        {"StarterAsm", "Gh8k2Pq!"},
        {"", "Gh8k2Pq!"},
        {"8 bytes!", "Gh8k2Pq!"},                   // a whole padding block
        {"na\xC3\xAFve \xE2\x9C\x93", "Gh8k2Pq!"},  // multi-byte text
        {"Starter", "Gh8k2P\xC3\xA9"},              // 7 characters, 8 bytes
    };
    for (const auto& [plain, key] : cases) {
        EXPECT_EQ(EncryptionMagic::DecryptDEString(StoredString(plain, key), key), Text(plain)) << plain;
    }
    EXPECT_TRUE(errors_.empty());
}

// Guards that every failure hands back the input unchanged after exactly one error line.
TEST_F(EncryptionMagicTest, DecryptDEStringFailureReturnsInputAndLogsOnce) {
    const Text stored = StoredString("StarterAsm", "Gh8k2Pq!");
    const Text twelveBytes(EncodeBase64(test::Pattern(12)));
    struct Case {
        const char* what;
        Text input, key;
    };
    const Case cases[] = {
        {"7-byte key", stored, "Gh8k2Pq"},
        {"9-byte key", stored, "Gh8k2Pq!x"},
        {"8 characters, 9 bytes", stored, "Gh8k2Pq\xC3\xA9"},
        {"null key", stored, Text()},
        {"not Base64", "not base64!", "Gh8k2Pq!"},
        {"Base64 with a line break", Text(std::string(stored.View()) + "\n"), "Gh8k2Pq!"},
        {"null text", Text(), "Gh8k2Pq!"},
        {"empty text", "", "Gh8k2Pq!"},
        {"not whole blocks", twelveBytes, "Gh8k2Pq!"},
        {"wrong key", stored, "Gh8k2Pq?"},
    };
    for (const auto& c : cases) {
        errors_.clear();
        const Text result = EncryptionMagic::DecryptDEString(c.input, c.key);
        EXPECT_EQ(result, c.input) << c.what;
        EXPECT_EQ(result.IsNull(), c.input.IsNull()) << c.what;
        EXPECT_EQ(errors_, std::vector<std::string>{"StringEncrypt/DecryptDES()/ Decrypt error!"}) << c.what;
    }
}

// Guards that loading DES's legacy provider leaves AES and MD5 of the default provider working.
TEST_F(EncryptionMagicTest, LoadingDesKeepsAesAndMd5Working) {
    ASSERT_EQ(EncryptionMagic::DecryptDEString(StoredString("abc", "Gh8k2Pq!"), "Gh8k2Pq!"), Text("abc"));
    EXPECT_EQ(EncryptionMagic::MD5(Text("abc")), Text("900150983CD24FB0D6963F7D28E17F72"));
    const Bytes plain = Bytes::From(std::string_view("after DES"));
    EXPECT_TRUE(
        Bytes::SameContent(EncryptionMagic::Decrypt(EncryptionMagic::Encrypt(plain, "pw"), "pw"), plain));
}

}  // namespace
}  // namespace gh::services
