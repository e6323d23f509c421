// Known-answer vectors from outside the project for the building blocks: PBKDF2-HMAC-SHA1
// (RFC 6070), AES-CBC (NIST SP 800-38A), DES-CBC (FIPS 81), Base64 (RFC 4648); UTF-8 repair is
// checked against ICU's converter.
#include <gtest/gtest.h>
#include <unicode/ustring.h>

#include <random>
#include <string>

#include "platform/lang/Error.hpp"
#include "services/Aes.hpp"
#include "services/Base64.hpp"
#include "services/Des.hpp"
#include "services/KeyDerivation.hpp"
#include "services/TextCodec.hpp"
#include "tests/services/TestBytes.hpp"

namespace gh::services {
namespace {

using test::AsBytes;
using test::FromHex;
using test::ToHex;

// Guards the derivation's block loop, iteration loop and embedded NUL bytes (RFC 6070; the
// 16777216-iteration case is left out for time).
TEST(Pbkdf2HmacSha1, MatchesRfc6070) {
    struct Case {
        std::string password, salt;
        int iterations;
        const char* hex;
    };
    const Case cases[] = {
        {"password", "salt", 1, "0c60c80f961f0e71f3a9b524af6012062fe037a6"},
        {"password", "salt", 2, "ea6c014dc72d6f8ccd1ed92ace1d41f0d8de8957"},
        {"password", "salt", 4096, "4b007901b765489abead49d926f721d065a429c1"},
        {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096,
         "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038"},
        {std::string("pass\0word", 9), std::string("sa\0lt", 5), 4096, "56fa6aa75548099dcc37d7f03425e0c3"},
    };
    for (const auto& c : cases) {
        std::vector<std::uint8_t> out(std::string_view(c.hex).size() / 2);
        DerivePbkdf2HmacSha1(AsBytes(c.password), AsBytes(c.salt), c.iterations, out);
        EXPECT_EQ(ToHex(out), c.hex) << c.password << " / " << c.iterations;
    }
}

// Guards that one long derivation is one stream: its prefix equals a shorter derivation.
TEST(Pbkdf2HmacSha1, LongerOutputExtendsTheSameStream) {
    std::vector<std::uint8_t> shorter(20), longer(48);
    DerivePbkdf2HmacSha1(AsBytes("password"), AsBytes("saltsalt"), 2, shorter);
    DerivePbkdf2HmacSha1(AsBytes("password"), AsBytes("saltsalt"), 2, longer);
    EXPECT_EQ(ToHex(shorter), ToHex(std::span(longer).first(20)));
    EXPECT_THROW(DerivePbkdf2HmacSha1(AsBytes("p"), AsBytes("saltsalt"), 0, longer), lang::ArgumentError);
}

// Guards key-length selection and the CBC chaining for all three AES key sizes (NIST SP 800-38A
// F.2); the padding block the transform adds follows the four vector blocks.
TEST(Aes, CbcMatchesNistVectors) {
    const auto iv = FromHex("000102030405060708090a0b0c0d0e0f");
    const auto plain = FromHex(
        "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
        "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
    struct Case {
        const char* key;
        const char* cipher;
    };
    const Case cases[] = {
        {"2b7e151628aed2a6abf7158809cf4f3c",
         "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
         "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7"},
        {"8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b",
         "4f021db243bc633d7178183a9fa071e8b4d9ada9ad7dedf4e5e738763f69145a"
         "571b242012fb7ae07fa9baac3df102e008b0e27988598881d920a9e64f5615cd"},
        {"603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
         "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
         "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b"},
    };
    for (const auto& c : cases) {
        Aes aes;
        aes.SetKey(FromHex(c.key));
        aes.SetIv(iv);
        const lang::Bytes enciphered = aes.CreateEncryptor().TransformFinal(plain);
        ASSERT_EQ(enciphered.Length(), plain.size() + 16);
        EXPECT_EQ(ToHex(enciphered.Span().first(plain.size())), c.cipher) << c.key;
        const lang::Bytes deciphered = aes.CreateDecryptor().TransformFinal(enciphered.Span());
        EXPECT_EQ(ToHex(deciphered.Span()), ToHex(plain)) << c.key;
    }
}

// Guards the cipher's refusals: bad key or IV lengths, a transform without key, a second run.
TEST(Aes, RefusesBadKeyIvAndReuse) {
    Aes aes;
    EXPECT_THROW(aes.CreateEncryptor(), lang::InvalidOperationError);
    for (std::size_t length : {0, 8, 15, 20, 31, 33, 64}) {
        EXPECT_THROW(aes.SetKey(std::vector<std::uint8_t>(length)), lang::CipherError) << length;
    }
    EXPECT_THROW(aes.SetIv(std::vector<std::uint8_t>(8)), lang::CipherError);
    aes.SetKey(std::vector<std::uint8_t>(16));
    aes.SetIv(std::vector<std::uint8_t>(16));
    auto transform = aes.CreateEncryptor();
    (void)transform.TransformFinal(AsBytes("x"));
    EXPECT_THROW((void)transform.TransformFinal(AsBytes("x")), lang::InvalidOperationError);
    aes.Clear();
    EXPECT_THROW(aes.CreateDecryptor(), lang::InvalidOperationError);
}

// Guards DES-CBC through the legacy provider (FIPS 81 CBC example, then the PKCS#7 block).
TEST(Des, CbcMatchesFips81Example) {
    const auto key = FromHex("0123456789abcdef");
    const auto iv = FromHex("1234567890abcdef");
    const auto enciphered = DesCbcEncrypt(key, iv, AsBytes("Now is the time for all "));
    EXPECT_EQ(ToHex(enciphered), "e5c7cdde872bf27c43e934008c389c0f683788499a7c05f662c16a27e4fcf277");
    const auto deciphered = DesCbcDecrypt(key, iv, enciphered);
    EXPECT_EQ(std::string(deciphered.begin(), deciphered.end()), "Now is the time for all ");
    EXPECT_THROW(DesCbcDecrypt(key, iv, std::span(enciphered).first(12)), lang::CipherError);
    EXPECT_THROW(DesCbcDecrypt(FromHex("01234567"), iv, enciphered), lang::ArgumentError);
}

// Guards the encoder's tail groups and the decoder's padding handling (RFC 4648 section 10).
TEST(Base64, MatchesRfc4648Vectors) {
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [plain, encoded] : cases) {
        EXPECT_EQ(EncodeBase64(AsBytes(plain)), encoded);
        const auto decoded = DecodeBase64(encoded);
        ASSERT_TRUE(decoded.has_value()) << encoded;
        EXPECT_EQ(std::string(decoded->begin(), decoded->end()), plain);
    }
    const auto all = test::Pattern(256);
    EXPECT_EQ(DecodeBase64(EncodeBase64(all)), all);
}

// Guards strict decoding: every text that EncodeBase64 could not have made is refused.
TEST(Base64, RefusesNonCanonicalText) {
    const char* cases[] = {
        "Zg",           // padding missing
        "Zg=",          // padding short
        "Zm9",          // length not a multiple of 4
        "Zm9v\n",       // line break
        "Zm9v YmFy",    // space
        " Zm9v",        // leading space
        "Zh==",         // unused bits not zero
        "Zm9=",         // unused bits not zero (one pad)
        "Zm=v",         // '=' inside a group
        "Zg==Zg==",     // padding before the end
        "====",         // padding only
        "A===",         // three pads
        "-_8=",         // URL-safe alphabet
        "Zm9v\x80YmE",  // non-ASCII byte
    };
    for (const char* text : cases) {
        EXPECT_FALSE(DecodeBase64(text).has_value()) << '"' << text << '"';
    }
}

std::string IcuUtf8Replacing(std::span<const std::uint8_t> bytes) {
    UErrorCode status = U_ZERO_ERROR;
    std::u16string utf16(bytes.size() + 1, u'\0');
    int32_t length16 = 0;
    u_strFromUTF8WithSub(utf16.data(), static_cast<int32_t>(utf16.size()), &length16,
                         reinterpret_cast<const char*>(bytes.data()), static_cast<int32_t>(bytes.size()),
                         0xFFFD, nullptr, &status);
    std::string utf8(static_cast<std::size_t>(length16) * 3 + 1, '\0');
    int32_t length8 = 0;
    u_strToUTF8(utf8.data(), static_cast<int32_t>(utf8.size()), &length8, utf16.data(), length16, &status);
    EXPECT_TRUE(U_SUCCESS(status)) << u_errorName(status);
    utf8.resize(static_cast<std::size_t>(length8));
    return utf8;
}

// Guards the repair of ill-formed UTF-8 (overlongs, surrogates, truncations, values past
// U+10FFFF): one U+FFFD per maximal ill-formed subsequence, as ICU does.
TEST(TextCodec, ReplacementMatchesIcu) {
    const char* cases[] = {
        "plain ascii",
        "h\xC3\xA9llo \xE2\x9C\x93 \xF0\x9F\x98\x80",  // well-formed
        "\xFF",
        "\x80\x80",
        "\xC0\x80",          // overlong NUL
        "\xC2",              // truncated at the end
        "\xE2\x9C",          // truncated three-byte form
        "\xE2\x9C\x41",      // truncated, then ASCII 'A'
        "\xE0\x80\x80",      // overlong three-byte form
        "\xED\xA0\x80",      // surrogate
        "\xF0\x8F\xBF\xBF",  // overlong four-byte form
        "\xF4\x90\x80\x80",  // above U+10FFFF
        "\xF0\x9F\x98",      // truncated four-byte form
        "\xF5\x80",
        "\xEF\xBF\xBD",  // U+FFFD itself
    };
    for (const char* text : cases) {
        const auto bytes = AsBytes(text);
        EXPECT_EQ(DecodeUtf8Replacing(bytes), IcuUtf8Replacing(bytes)) << ToHex(bytes);
    }
    std::mt19937 random(12345);
    const std::uint8_t alphabet[] = {0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC2,
                                     0xDF, 0xE0, 0xE1, 0xED, 0xEF, 0xF0, 0xF1, 0xF4, 0xF5, 0xFF};
    for (int round = 0; round < 3000; ++round) {
        std::vector<std::uint8_t> bytes(random() % 12);
        for (auto& b : bytes) {
            b = alphabet[random() % std::size(alphabet)];
        }
        ASSERT_EQ(DecodeUtf8Replacing(bytes), IcuUtf8Replacing(bytes)) << ToHex(bytes);
    }
}

}  // namespace
}  // namespace gh::services
