// Assembly image verification against a fixed key pair (RFC 8032's first test key), signed here through
// OpenSSL: every way an image can be refused, both verifying forms, and the domain loading nothing of a
// refused image.
#include "platform/vm/AssemblyImage.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <functional>
#include <memory>

#include "platform/lang/Error.hpp"
#include "platform/vm/Assembly.hpp"
#include "platform/vm/Domain.hpp"
#include "platform/vm/Errors.hpp"

namespace gh::vm {
namespace {

// The seed Sign turns into a private key. kPublicHex has to be the public half of this same seed:
// images are signed with the one and checked with the other, so changing either alone makes the
// "good" case fail.
constexpr std::uint8_t kSecret[32] = {0x9d, 0x61, 0xb1, 0x9d, 0xef, 0xfd, 0x5a, 0x60, 0xba, 0x84, 0x4a,
                                      0xf4, 0x92, 0xec, 0x2c, 0xc4, 0x44, 0x49, 0xc5, 0x69, 0x7b, 0x32,
                                      0x69, 0x19, 0x70, 0x3b, 0xac, 0x03, 0x1c, 0xae, 0x7f, 0x60};
constexpr std::string_view kPublicHex = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";
// Another valid key (RFC 8032's second).
constexpr std::string_view kOtherPublicHex =
    "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c";

// Makes the 64-byte Ed25519 signature of a message. The EXPECT checks record a failure but don't
// stop the function, so a caller gets a vector back even when OpenSSL refuses.
std::vector<std::uint8_t> Sign(std::span<const std::uint8_t> message) {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, kSecret, sizeof kSecret), &EVP_PKEY_free);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    std::vector<std::uint8_t> signature(kAssemblySignatureSize);
    std::size_t length = signature.size();
    // The digest argument has to stay null: Ed25519 does its own hashing, and OpenSSL rejects a
    // digest named here.
    EXPECT_EQ(EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()), 1);
    // Ed25519 signs in this one-shot call only, not through update and final. `length` goes in as
    // the room available and comes out as the bytes written.
    EXPECT_EQ(EVP_DigestSign(ctx.get(), signature.data(), &length, message.data(), message.size()), 1);
    return signature;
}

// Builds a complete image from a chunk. The signature covers what AssemblyImageMessage makes of
// the chunk, not the chunk's bare bytes.
std::vector<std::uint8_t> SignedImage(std::string_view chunk) {
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(chunk.data()),
                                              chunk.size());
    const auto signature = Sign(AssemblyImageMessage(bytes));
    // The fixed-extent span requires exactly 64 bytes behind the pointer, which holds because Sign
    // sizes its vector to kAssemblySignatureSize.
    return MakeAssemblyImage(std::span<const std::uint8_t, kAssemblySignatureSize>(signature.data(), 64),
                             bytes);
}

// Parsed at the first call and then shared, so a parse error shows up inside a test rather than
// during static initialization.
const AssemblyKey& TestKey() {
    static const AssemblyKey key = AssemblyKey::FromHex(kPublicHex);
    return key;
}

enum class Outcome { Verified, FormatError, SignatureError };

// One edit of a correctly signed image and the result it must give. The key defaults to the
// matching one, so a case names a key only to test a foreign one.
struct Case {
    const char* what;
    std::function<void(std::vector<std::uint8_t>&)> change;
    Outcome outcome;
    std::string_view keyHex = kPublicHex;
};

// The edits rely on this layout: magic in bytes 0 to 3, version from byte 4 with the low byte
// first (0 then 1 reads as 256), flags up to byte 7, signature in 8 to 71, chunk from 72. Damage
// to the fields before the signature is a FormatError; a well-formed header whose signature
// doesn't match is a SignatureError. kChunk has 26 bytes, so the bare chunk is also shorter than a
// header.
const Case kCases[] = {
    {"good", [](auto&) {}, Outcome::Verified},
    {"unsigned", [](auto& i) { std::fill(i.begin() + 8, i.begin() + 72, 0); }, Outcome::SignatureError},
    {"signature bit flipped", [](auto& i) { i[8 + 63] ^= 0x80; }, Outcome::SignatureError},
    {"chunk bit flipped", [](auto& i) { i.back() ^= 0x01; }, Outcome::SignatureError},
    {"chunk cut short", [](auto& i) { i.pop_back(); }, Outcome::SignatureError},
    {"truncated to 71 bytes", [](auto& i) { i.resize(71); }, Outcome::FormatError},
    {"empty", [](auto& i) { i.clear(); }, Outcome::FormatError},
    {"wrong magic", [](auto& i) { i[3] = 'X'; }, Outcome::FormatError},
    {"bare Lua chunk", [](auto& i) { i.erase(i.begin(), i.begin() + 72); }, Outcome::FormatError},
    {"version 1 (one chunk only)", [](auto& i) { i[4] = 1; }, Outcome::FormatError},
    {"version 3", [](auto& i) { i[4] = 3; }, Outcome::FormatError},
    {"version 256", [](auto& i) { i[4] = 0, i[5] = 1; }, Outcome::FormatError},
    {"flags set", [](auto& i) { i[7] = 0x80; }, Outcome::FormatError},
    {"another key", [](auto&) {}, Outcome::SignatureError, kOtherPublicHex},
};

constexpr std::string_view kChunk = "Loaded = (Loaded or 0) + 1";

// Checks one case against one verifying form, on an image signed afresh so that no edit carries
// over to the next run.
template <typename Verify>
void ExpectOutcome(const Case& c, Verify verify) {
    SCOPED_TRACE(c.what);
    std::vector<std::uint8_t> image = SignedImage(kChunk);
    c.change(image);
    // Copied after the edit, so the last check compares with the damaged image and not with the
    // good one.
    const std::vector<std::uint8_t> before = image;
    const AssemblyKey key = AssemblyKey::FromHex(c.keyHex);
    switch (c.outcome) {
        case Outcome::Verified: {
            // The chunk points into `image` and is readable only while that vector lives and keeps
            // its buffer.
            const auto chunk = verify(image, key);
            EXPECT_EQ(std::string(chunk.begin(), chunk.end()), kChunk);
            EXPECT_EQ(chunk.data(), image.data() + kAssemblyImageHeaderSize) << "a view into the image";
            break;
        }
        case Outcome::FormatError:
            EXPECT_THROW(verify(image, key), lang::FormatError);
            break;
        case Outcome::SignatureError:
            EXPECT_THROW(verify(image, key), SignatureError);
            break;
    }
    EXPECT_EQ(image, before) << "verification leaves the image as it was";
}

// Guards both forms against every refusal; the in-place form puts back what it moved, also on failure.
TEST(AssemblyImageTest, VerificationRefusesEveryDamagedOrForeignImage) {
    for (const Case& c : kCases) {
        ExpectOutcome(c, [](std::vector<std::uint8_t>& image, const AssemblyKey& key) {
            return VerifyAssemblyImage(std::span<const std::uint8_t>(image), key);
        });
        ExpectOutcome(c, [](std::vector<std::uint8_t>& image, const AssemblyKey& key) {
            return VerifyAssemblyImageInPlace(image, key);
        });
    }
}

// Guards the messages: the image's name and the reason, in the project's grammar.
TEST(AssemblyImageTest, RefusalNamesTheImageAndTheReason) {
    std::vector<std::uint8_t> image = SignedImage(kChunk);
    // Clears only the signature and leaves the header valid, so the refusal comes from the
    // signature check.
    std::fill(image.begin() + 8, image.begin() + 72, 0);
    try {
        VerifyAssemblyImage(std::span<const std::uint8_t>(image), TestKey(), "Game.dll");
        FAIL();
    } catch (const SignatureError& e) {
        EXPECT_STREQ(e.what(), "Failed to verify assembly image 'Game.dll': it is unsigned.");
        EXPECT_STREQ(e.KindName(), "SignatureError");
    }
    // Ten bytes can't hold a header, so the size is reported before the zeroed signature matters.
    // This call passes no name, and the message then has no quoted part.
    image.resize(10);
    try {
        VerifyAssemblyImage(std::span<const std::uint8_t>(image), TestKey());
        FAIL();
    } catch (const lang::FormatError& e) {
        EXPECT_STREQ(e.what(),
                     "Failed to verify assembly image: it holds 10 bytes, fewer than its 72-byte header.");
    }
}

// Guards key parsing: hex of either case round-trips; wrong lengths and non-hex text are refused.
TEST(AssemblyImageTest, KeysParseOnlyFromTheirExactForms) {
    std::string upper(kPublicHex);
    // The lambda takes unsigned char because toupper is undefined for negative values, which a
    // plain char may hold.
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return std::toupper(c); });
    EXPECT_EQ(AssemblyKey::FromHex(upper), TestKey());
    EXPECT_EQ(TestKey().Hex(), kPublicHex);
    EXPECT_EQ(AssemblyKey::FromRaw(TestKey().Raw()), TestKey());
    // In order: no digits, 62 digits, 66 digits, then two texts of the right length, 64, that fail
    // only on their characters.
    for (const std::string& bad :
         {std::string(), std::string(kPublicHex.substr(2)), std::string(kPublicHex) + "00",
          "g" + std::string(kPublicHex.substr(1)), std::string(64, ' ')}) {
        EXPECT_THROW(AssemblyKey::FromHex(bad), lang::FormatError) << bad;
    }
    // One array serves both sizes next to the valid 32. A wrong raw length is an ArgumentError,
    // whereas bad hex is a FormatError.
    const std::uint8_t raw[33] = {};
    EXPECT_THROW(AssemblyKey::FromRaw(std::span(raw, 31)), lang::ArgumentError);
    EXPECT_THROW(AssemblyKey::FromRaw(std::span(raw, 33)), lang::ArgumentError);
}

// Guards "nothing reaches Lua before the signature verifies": a refused image runs none of its chunk,
// a verified one runs once.
TEST(AssemblyImageTest, DomainRunsNothingOfARefusedImage) {
    // One domain serves all cases, so the global `Loaded` adds up every run of the chunk.
    auto domain = Domain::Create();
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        std::vector<std::uint8_t> image = SignedImage(kChunk);
        c.change(image);
        const lang::Bytes bytes(image);
        const AssemblyKey key = AssemblyKey::FromHex(c.keyHex);
        if (c.outcome == Outcome::Verified) {
            domain->LoadAssembly(bytes, "Game.dll", key);
        } else {
            // Any exception will do here, since the cases differ in type; the exact types are
            // checked in ExpectOutcome.
            EXPECT_ANY_THROW(domain->LoadAssembly(bytes, "Game.dll", key));
        }
    }
    // Only "good" may have counted: 0 + 1 = 1. A refused image that ran would make it 2 or more.
    EXPECT_EQ(domain->RunSource("return Loaded", "probe"), lang::Value(std::int32_t{1}));
    EXPECT_THROW(domain->LoadAssembly(lang::Bytes(), "Null.dll", TestKey()), lang::ArgumentNullError);
}

// Guards the chunk sequence: its chunks run in order, each under its own name and with its own lines,
// and a sequence whose lengths do not add up is refused before any chunk runs.
TEST(AssemblyImageTest, ChunkSequenceRunsEachChunkUnderItsNameAndRefusesBadLengths) {
    // Copies the compiled bytes out, because `b` ends with the lambda.
    auto chunk = [](std::string_view source, std::string_view name) {
        const lang::Bytes b = CompileAssembly(source, name);
        return std::vector<std::uint8_t>(b.Span().begin(), b.Span().end());
    };
    const std::vector<NamedChunk> chunks = {
        {"a.lua", chunk("local n = 1\norder = 'a'\nreturn", "a.lua")},
        {"b.lua", chunk("order = order .. 'b'\n\nfunction Fail() error('boom') end", "b.lua")},
    };
    const std::vector<std::uint8_t> sequence = JoinChunks(chunks);
    auto domain = Domain::Create();
    domain->LoadChunk(sequence, "Game.dll");
    EXPECT_EQ(domain->RunSource("return order", "probe"), lang::Value(lang::Text("ab")))
        << "a top-level return ends its own chunk only";
    try {
        domain->RunSource("Fail()", "probe");
        ADD_FAILURE() << "Fail() returned";
    } catch (const ScriptError& e) {
        EXPECT_EQ(std::string(e.what()), "b.lua:3: boom");
    }

    // 12 + 5 for "a.lua" = 17, so the length field takes bytes 17 to 20. It is stored low byte
    // first, so setting byte 20 to 0x7F claims about two billion bytes. The chunk count sits
    // likewise in bytes 4 to 7, which is why the edits below cut at 6 and set byte 7.
    const std::size_t firstLength = 4 + 4 + 4 + chunks[0].name.size();  // the first chunk's length field
    const struct {
        const char* what;
        std::function<void(std::vector<std::uint8_t>&)> change;
    } bad[] = {
        {"cut inside the count", [](auto& b) { b.resize(6); }},
        {"cut inside the last chunk", [](auto& b) { b.pop_back(); }},
        {"a byte after the last chunk", [](auto& b) { b.push_back(0); }},
        {"a chunk longer than what is left", [&](auto& b) { b[firstLength + 3] = 0x7F; }},
        {"a count past the end", [](auto& b) { b[7] = 0x7F; }},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.what);
        std::vector<std::uint8_t> damaged = sequence;
        c.change(damaged);
        // A new domain for each case, so `order` can be set only by a chunk of the damaged
        // sequence; nil shows that even the intact first chunk did not run.
        auto fresh = Domain::Create();
        EXPECT_THROW(fresh->LoadChunk(damaged, "Game.dll"), lang::FormatError);
        EXPECT_EQ(fresh->RunSource("return order", "probe"), lang::Value()) << "no chunk ran";
    }
}

}  // namespace
}  // namespace gh::vm
