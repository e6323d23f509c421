// CRC-32 against zlib and published check values, MD5 against RFC 1321 and EncryptionMagic, and the
// hash-object protocol (blocks, finish, one-shot, streams) through both hash objects.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <bit>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/lang/Error.hpp"
#include "platform/lang/MemoryStream.hpp"
#include "services/CRC32.hpp"
#include "services/EncryptionMagic.hpp"
#include "services/Md5.hpp"
#include "services/Utility.hpp"
#include "tests/services/TestBytes.hpp"

namespace gh::services {
namespace {

using lang::Bytes;
using lang::MemoryStream;
using lang::Text;
using test::ToHex;

std::vector<std::uint8_t> RandomBytes(std::size_t length, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<std::uint8_t> bytes(length);
    for (auto& b : bytes) {
        b = static_cast<std::uint8_t>(random());
    }
    return bytes;
}

std::uint32_t ZlibCrc(std::span<const std::uint8_t> data) {
    return static_cast<std::uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size())));
}

std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

lang::Ref<MemoryStream> StreamOf(std::span<const std::uint8_t> data, std::int64_t position = 0) {
    auto stream = std::make_shared<MemoryStream>(Bytes::From(data));
    stream->SetPosition(position);
    return stream;
}

// Guards the default polynomial's path (zlib, any length and alignment) against zlib's own answer.
TEST(CRC32Test, ComputeMatchesZlib) {
    for (std::size_t length : {0u, 1u, 3u, 8u, 63u, 1000u, 65537u}) {
        const auto data = RandomBytes(length, static_cast<std::uint32_t>(length));
        EXPECT_EQ(CRC32::Compute(Bytes::From(data)), ZlibCrc(data)) << length << " bytes";
        EXPECT_EQ(Utility::GetCrc(Bytes::From(data)), ZlibCrc(data)) << length << " bytes";
    }
}

// Guards the table loop of other polynomials and the seed as the raw register, with published check
// values over "123456789" (CRC-32/ISO-HDLC, CRC-32C, CRC-32/JAMCRC: ISO-HDLC from seed 0xFFFFFFFF with
// no final inversion is the register itself) and the empty buffer.
TEST(CRC32Test, KnownAnswersAndSeeds) {
    const Bytes check = Bytes::From(std::string_view("123456789"));
    EXPECT_EQ(CRC32::Compute(check), 0xCBF43926u);
    EXPECT_EQ(CRC32::Compute(0x82F63B78u, 0xFFFFFFFFu, check), 0xE3069283u);
    EXPECT_EQ(~CRC32::Compute(0xEDB88320u, 0xFFFFFFFFu, check), 0x340BC6D9u);
    EXPECT_EQ(CRC32::Compute(Bytes(std::size_t{0})), 0u);
    EXPECT_EQ(CRC32::Compute(0u, Bytes(std::size_t{0})), 0xFFFFFFFFu);
    EXPECT_EQ(CRC32::Compute(0x82F63B78u, 0u, Bytes(std::size_t{0})), 0xFFFFFFFFu);
}

// Guards that a checksum goes on over more data when its inverse is the seed, on both paths.
TEST(CRC32Test, InverseOfAChecksumContinuesIt) {
    const auto first = RandomBytes(300, 1), second = RandomBytes(77, 2);
    std::vector<std::uint8_t> whole = first;
    whole.insert(whole.end(), second.begin(), second.end());
    for (std::uint32_t polynomial : {0xEDB88320u, 0x82F63B78u}) {
        const std::uint32_t head = CRC32::Compute(polynomial, 0xFFFFFFFFu, Bytes::From(first));
        EXPECT_EQ(CRC32::Compute(polynomial, ~head, Bytes::From(second)),
                  CRC32::Compute(polynomial, 0xFFFFFFFFu, Bytes::From(whole)))
            << std::hex << polynomial;
    }
}

// Guards the big-endian refusal's kind and exact message.
TEST(CRC32Test, BigEndianProcessorsAreRefused) {
    try {
        detail::RequireLittleEndian(std::endian::big);
        FAIL() << "no error";
    } catch (const lang::PlatformNotSupportedError& e) {
        EXPECT_STREQ(e.what(), "Not supported on Big Endian processors");
    }
    EXPECT_NO_THROW(detail::RequireLittleEndian(std::endian::little));
    EXPECT_NO_THROW(CRC32());
}

struct HashCase {
    const char* name;
    std::function<std::unique_ptr<lang::HashAlgorithm>()> make;
    std::function<std::string(std::span<const std::uint8_t>)> oracle;  // hex of the expected hash
    std::int32_t bits;
};

std::string BigEndianHex(std::uint32_t x) {
    const std::uint8_t b[] = {static_cast<std::uint8_t>(x >> 24), static_cast<std::uint8_t>(x >> 16),
                              static_cast<std::uint8_t>(x >> 8), static_cast<std::uint8_t>(x)};
    return ToHex(b);
}

std::vector<HashCase> HashCases() {
    return {
        {"CRC32", [] { return std::make_unique<CRC32>(); },
         [](std::span<const std::uint8_t> d) { return BigEndianHex(ZlibCrc(d)); }, 32},
        {"CRC32C", [] { return std::make_unique<CRC32>(0x82F63B78u, 0xFFFFFFFFu); },
         [](std::span<const std::uint8_t> d) {
             return BigEndianHex(CRC32::Compute(0x82F63B78u, 0xFFFFFFFFu, Bytes::From(d)));
         },
         32},
        {"MD5", [] { return std::make_unique<Md5>(); },
         [](std::span<const std::uint8_t> d) { return Lower(EncryptionMagic::MD5(Bytes::From(d)).Str()); },
         128},
    };
}

// Guards the protocol: blocks fed in pieces give the one-shot hash, finishing keeps the hash and starts
// afresh, and the size is the algorithm's.
TEST(HashAlgorithmTest, BlocksFinishAndOneShotAgree) {
    const auto data = RandomBytes(5000, 3);
    const Bytes array = Bytes::From(data);
    for (const HashCase& c : HashCases()) {
        SCOPED_TRACE(c.name);
        auto hash = c.make();
        EXPECT_EQ(hash->HashSize(), c.bits);
        EXPECT_TRUE(hash->Hash().IsNull());
        const std::string expected = c.oracle(data);
        EXPECT_EQ(ToHex(hash->ComputeHash(array).Span()), expected);
        EXPECT_EQ(ToHex(hash->Hash().Span()), expected);
        hash->HashBlock(array, 0, 1);
        hash->HashBlock(array, 1, 0);
        hash->HashBlock(array, 1, 2998);
        hash->HashBlock(array, 2999, 2001);
        EXPECT_EQ(ToHex(hash->FinishHash().Span()), expected);
        EXPECT_EQ(ToHex(hash->FinishHash().Span()), c.oracle({})) << "finishing must start afresh";
        EXPECT_EQ(hash->FinishHash().Length(), static_cast<std::size_t>(c.bits / 8));
    }
}

// Guards that a one-shot hash covers exactly its input: bytes fed before it, or a stream that failed
// part way, leave nothing behind; and that a rejected block feeds nothing.
TEST(HashAlgorithmTest, EveryHashStartsFresh) {
    const auto data = RandomBytes(100, 4);
    for (const HashCase& c : HashCases()) {
        SCOPED_TRACE(c.name);
        auto hash = c.make();
        hash->HashBlock(Bytes::From(data), 0, 10);
        EXPECT_EQ(ToHex(hash->ComputeHash(Bytes::From(data)).Span()), c.oracle(data));

        auto closed = StreamOf(data);
        closed->Dispose();
        hash->HashBlock(Bytes::From(data), 0, 10);
        EXPECT_THROW(hash->ComputeHash(closed), lang::InvalidOperationError);
        EXPECT_EQ(ToHex(hash->ComputeHash(Bytes::From(data)).Span()), c.oracle(data));

        EXPECT_THROW(hash->HashBlock(Bytes::From(data), -1, 5), lang::ArgumentError);
        EXPECT_THROW(hash->HashBlock(Bytes::From(data), 0, -1), lang::ArgumentError);
        EXPECT_THROW(hash->HashBlock(Bytes::From(data), 96, 5), lang::ArgumentError);
        EXPECT_THROW(hash->HashBlock(Bytes::From(data), 101, 0), lang::ArgumentError);
        EXPECT_THROW(hash->HashBlock(Bytes(), 0, 0), lang::ArgumentNullError);
        EXPECT_EQ(ToHex(hash->FinishHash().Span()), c.oracle({})) << "a rejected block fed bytes";
    }
}

// Guards the stream form: it reads from the position to the end (across several read blocks), leaves
// the stream there, so a second hash without rewinding is the empty input's.
TEST(HashAlgorithmTest, StreamIsReadFromItsPositionToItsEnd) {
    const auto data = RandomBytes(10000, 5);
    const std::span<const std::uint8_t> tail = std::span(data).subspan(1234);
    for (const HashCase& c : HashCases()) {
        SCOPED_TRACE(c.name);
        auto hash = c.make();
        auto stream = StreamOf(data, 1234);
        EXPECT_EQ(ToHex(hash->ComputeHash(stream).Span()), c.oracle(tail));
        EXPECT_EQ(stream->Position(), 10000);
        EXPECT_EQ(ToHex(hash->ComputeHash(stream).Span()), c.oracle({}));
        EXPECT_THROW(hash->ComputeHash(lang::Ref<MemoryStream>()), lang::ArgumentNullError);
        EXPECT_THROW(hash->ComputeHash(Bytes()), lang::ArgumentNullError);
    }
}

// Guards MD5 text against RFC 1321's vectors and EncryptionMagic.MD5 in lower case, for text (its
// UTF-8 bytes) and streams, and the shared object over a stream rewound or not.
TEST(UtilityTest, Md5TextIsLowerCaseDigest) {
    const std::pair<const char*, const char*> rfc1321[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& [input, digest] : rfc1321) {
        EXPECT_EQ(Utility::GetMD5Hash(Text(input)), Text(digest)) << input;
    }
    for (const char* input : {"h\xC3\xA9llo", "\xFF\xFE ill-formed", "Archive.bundle"}) {
        EXPECT_EQ(Utility::GetMD5Hash(Text(input)).Str(), Lower(EncryptionMagic::MD5(Text(input)).Str()));
    }
    const auto stream = StreamOf(test::AsBytes("abc"));
    EXPECT_EQ(Utility::GetMD5Hash(stream), Text("900150983cd24fb0d6963f7d28e17f72"));
    EXPECT_EQ(Utility::GetMD5Hash(stream), Text("d41d8cd98f00b204e9800998ecf8427e"));
    stream->SetPosition(0);
    EXPECT_EQ(Utility::GetMD5Hash(stream), Text("900150983cd24fb0d6963f7d28e17f72"));
}

// Guards the CRC text: always 8 lower-case digits with leading zeros, the same number GetCrc gives,
// and the same for a text, its bytes and a stream of them.
TEST(UtilityTest, Crc32TextIsEightDigitsOfGetCrc) {
    EXPECT_EQ(Utility::GetCRC32Hash(Text("")), Text("00000000"));
    EXPECT_EQ(Utility::GetCRC32Hash(Text("123456789")), Text("cbf43926"));
    int leadingZeros = 0;
    for (int i = 0; i < 2000; ++i) {
        const std::string input = "input " + std::to_string(i);
        const Bytes bytes = Bytes::From(std::string_view(input));
        const Text hex = Utility::GetCRC32Hash(bytes);
        ASSERT_EQ(hex.Length(), 8u) << input;
        EXPECT_EQ(std::stoul(hex.Str(), nullptr, 16), Utility::GetCrc(bytes)) << input;
        EXPECT_EQ(hex.Str(), Lower(hex.Str()));
        EXPECT_EQ(Utility::GetCRC32Hash(Text(input)), hex);
        EXPECT_EQ(Utility::GetCRC32Hash(StreamOf(bytes.Span())), hex);
        leadingZeros += hex.View()[0] == '0';
    }
    EXPECT_GT(leadingZeros, 0) << "no case with a leading zero digit was checked";
}

// Guards the verify decision: the input is hashed and the hash text compared without regard to the
// letters' case. Comparing the two texts as they are would accept ("abc", "abc").
TEST(UtilityTest, VerifyHashesTheInputThenComparesIgnoringCase) {
    EXPECT_TRUE(Utility::VerifyMd5Hash("abc", "900150983cd24fb0d6963f7d28e17f72"));
    EXPECT_TRUE(Utility::VerifyMd5Hash("abc", "900150983CD24FB0D6963F7D28E17F72"));
    EXPECT_FALSE(Utility::VerifyMd5Hash("abd", "900150983cd24fb0d6963f7d28e17f72"));
    EXPECT_FALSE(Utility::VerifyMd5Hash("abc", "abc"));
    EXPECT_FALSE(Utility::VerifyMd5Hash("abc", "900150983cd24fb0d6963f7d28e17f7"));
    EXPECT_FALSE(Utility::VerifyMd5Hash("abc", Text()));
    EXPECT_TRUE(Utility::VerifyCrc32Hash("123456789", "CBF43926"));
    EXPECT_FALSE(Utility::VerifyCrc32Hash("123456789", "cbf43927"));
    EXPECT_FALSE(Utility::VerifyCrc32Hash("cbf43926", "cbf43926"));
    EXPECT_THROW(Utility::VerifyMd5Hash(Text(), "x"), lang::ArgumentNullError);
    EXPECT_THROW(Utility::VerifyCrc32Hash(Text(), "x"), lang::ArgumentNullError);
}

// Guards that every null input is refused as ArgumentNullError rather than hashed as empty.
TEST(UtilityTest, NullInputsRaiseArgumentNull) {
    const std::function<void()> calls[] = {
        [] { Utility::GetMD5Hash(Text()); },
        [] { Utility::GetMD5Hash(lang::Ref<MemoryStream>()); },
        [] { Utility::GetCRC32Hash(Text()); },
        [] { Utility::GetCRC32Hash(Bytes()); },
        [] { Utility::GetCRC32Hash(lang::Ref<MemoryStream>()); },
        [] { Utility::GetCrc(Bytes()); },
        [] { CRC32::Compute(Bytes()); },
        [] { CRC32::Compute(1u, Bytes()); },
        [] { CRC32::Compute(0x82F63B78u, 1u, Bytes()); },
    };
    for (std::size_t i = 0; i < std::size(calls); ++i) {
        EXPECT_THROW(calls[i](), lang::ArgumentNullError) << "call " << i;
    }
    EXPECT_EQ(Utility::GetCRC32Hash(Text("")), Text("00000000")) << "a failed call must leave no state";
}

}  // namespace
}  // namespace gh::services
