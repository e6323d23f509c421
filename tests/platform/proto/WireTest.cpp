// The wire reader and writer: known encodings, and malformed input refused with one error kind that
// names the offset and the field, without touching the object being read.
#include <gtest/gtest.h>

#include "platform/lang/Error.hpp"
#include "platform/proto/Wire.hpp"
#include "tests/platform/proto/ProtoTestSupport.hpp"

namespace gh::proto::test {
namespace {

// Guards the varint and zig-zag encodings at their byte boundaries and extremes, both ways.
TEST(Wire, VarintsAndZigZagMatchKnownEncodings) {
    struct Case {
        std::uint64_t value;
        const char* hex;
    };
    const Case cases[] = {
        {0, "00"},
        {1, "01"},
        {127, "7f"},
        {128, "8001"},
        {300, "ac02"},
        {16383, "ff7f"},
        {16384, "808001"},
        {0xffffffffu, "ffffffff0f"},
        {static_cast<std::uint64_t>(-1), "ffffffffffffffffff01"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hex);
        std::vector<std::uint8_t> out;
        WireWriter(out).Varint(c.value);
        EXPECT_EQ(ToHex(out), c.hex);
        WireReader r(out);
        EXPECT_EQ(r.ReadVarint({}), c.value);
        EXPECT_TRUE(r.AtEnd());
    }
    const std::pair<std::int64_t, std::uint64_t> zigzag[] = {
        {0, 0}, {-1, 1}, {1, 2}, {-2, 3}, {INT64_MAX, UINT64_MAX - 1}, {INT64_MIN, UINT64_MAX}};
    for (auto [n, z] : zigzag) {
        EXPECT_EQ(ZigZag(n), z);
        EXPECT_EQ(UnZigZag(z), n);
    }
}

// Guards the length prefix put in front of a payload written before its length was known: one byte
// below 128, two from 128 on, the payload unmoved in content.
TEST(Wire, LengthPrefixGrowsWithThePayload) {
    for (std::size_t n : {0u, 1u, 127u, 128u, 20000u}) {
        std::vector<std::uint8_t> out{0xaa};
        WireWriter w(out);
        const std::size_t mark = w.BeginLength();
        out.insert(out.end(), n, 0x5c);
        w.EndLength(mark);
        WireReader r(std::span<const std::uint8_t>(out).subspan(1));
        WireReader payload = r.ReadLengthDelimited({});
        EXPECT_EQ(payload.Bytes().size(), n);
        EXPECT_TRUE(r.AtEnd());
        EXPECT_EQ(out.front(), 0xaa);
    }
}

class BadInput : public ProtoTest {};

// Guards the reader against every kind of malformed input: each raises FormatError, never reads out of
// bounds (the sanitizer build runs this), and names the offset where the bad read began and the field.
TEST_F(BadInput, MalformedBytesRaiseFormatErrorNamingOffsetAndField) {
    std::vector<std::uint8_t> deep;  // Node nested 65 deep: next { next { ... } }
    for (int i = 0; i < kMaxDepth + 1; ++i) {
        std::vector<std::uint8_t> outer;
        WireWriter w(outer);
        w.Tag(1, WireType::Len);
        w.LengthDelimited(deep);
        deep = outer;
    }
    std::string groups;  // unknown field 30 opened as a group 65 times
    for (int i = 0; i < kMaxDepth + 1; ++i) {
        groups += "f301";
    }
    struct Case {
        const char* what;
        const char* type;
        std::string hex;
        std::string expected;  // a part of the message
    };
    const Case cases[] = {
        {"truncated varint", "Fixture.Scalars", "18 80",
         "'Fixture.Scalars.i32' field 3 at offset 1: the varint runs"},
        {"varint of 11 bytes", "Fixture.Scalars", "18 ffffffffffffffffffff 01",
         "field 3 at offset 1: the varint is longer than 10 bytes"},
        {"tenth byte past 64 bits", "Fixture.Scalars", "18 ffffffffffffffffff 02",
         "at offset 1: the varint is longer than 64"},
        {"truncated tag", "Fixture.Scalars", "18 01 80",
         "'Fixture.Scalars' tag at offset 2: the varint runs"},
        {"length past the end", "Fixture.Scalars", "7a 05 6162",
         "'Fixture.Scalars.s' field 15 at offset 1: the length 5 runs"},
        {"huge length", "Fixture.Scalars", "7a ffffffffffffffff7f", "field 15 at offset 1: the length"},
        {"fixed32 cut short", "Fixture.Scalars", "4d 0102",
         "'Fixture.Scalars.f32' field 9 at offset 1: the 32-bit value"},
        {"fixed64 cut short", "Fixture.Scalars", "09 01020304050607",
         "'Fixture.Scalars.d' field 1 at offset 1: the 64-bit value"},
        {"wire type against the declared field", "Fixture.Scalars", "18 01 1a 00",
         "'Fixture.Scalars.i32' field 3 at offset 2: wire type 2 does not fit int32"},
        {"varint for a message field", "Fixture.Scalars", "88 01 01",
         "field 17 at offset 0: wire type 0 does not fit message"},
        {"field number 0", "Fixture.Scalars", "00 01", "tag at offset 0: field number 0"},
        {"wire type 7", "Fixture.Scalars", "0f",
         "'Fixture.Scalars' field 1 at offset 0: wire type 7 does not exist"},
        {"end group without a group", "Fixture.Scalars", "18 01 f401",
         "field 30 at offset 2: an end-group tag"},
        {"group without an end", "Fixture.Scalars", "f301 0801",
         "field 30 at offset 0: the group has no end"},
        {"group ended by another number", "Fixture.Scalars", "f301 fc01",
         "field 31 at offset 2: the end-group tag does not match group 30"},
        {"groups nested past the limit", "Fixture.Scalars", groups,
         "field 30 at offset 128: groups nest deeper than 64"},
        {"messages nested past the limit", "Fixture.Node", ToHex(deep),
         "'Fixture.Node.next' field 1 at offset"},
        {"fault inside a nested message", "Fixture.Scalars", "8a01 03 08 80 80",
         "'Fixture.Child.id' field 1 at offset 4: the varint runs"},
        {"packed elements cut short", "Fixture.Scalars", "9201 02 0180",
         "'Fixture.Scalars.packed_ints' field 18 at offset 4"},
        {"invalid UTF-8 in a string", "Fixture.Scalars", "7a 03 61 c3 28",
         "'Fixture.Scalars.s' field 15 at offset 3: the text is not well-formed UTF-8"},
        {"surrogate in a string", "Fixture.Child", "12 03 eda080",
         "field 2 at offset 2: the text is not well-formed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<std::uint8_t> bytes = FromHex(c.hex);
        try {
            Serializer::Check(Type(c.type), bytes);
            ADD_FAILURE() << "accepted";
        } catch (const lang::FormatError& e) {
            EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
            EXPECT_EQ(std::string(e.what()).rfind("Failed to read ", 0), 0u) << e.what();
        }
    }
}

// Guards the "checked before written" rule: a read that fails late in the input (after good fields,
// inside a nested message) leaves the object and its lists as they were, and the stream's position.
TEST_F(BadInput, FailedReadLeavesTheTargetAsItWas) {
    const Ref<vm::ScriptObject> o = Make(R"(
        local o = Scalars(); o.i32 = 7; o.s = "kept"
        o.packed_ints = List("int"); o.packed_ints:Add(1)
        return o)");
    // i32 = 9, s = "new", packed_ints = [5], then a child whose id varint is cut short.
    const std::vector<std::uint8_t> bad = FromHex("18 09 7a 03 6e6577 9201 01 05 8a01 02 08 80");
    EXPECT_THROW(Serializer::ReadInto(o, bad), lang::FormatError);
    Check(o,
          "assert(o.i32 == 7 and o.s == 'kept' and o.child == nil)\n"
          "assert(o.packed_ints.Count == 1 and o.packed_ints[0] == 1)");

    auto stream = std::make_shared<lang::MemoryStream>(lang::Bytes::From(std::span(bad)));
    stream->SetPosition(2);
    EXPECT_THROW(Serializer::Deserialize(domain_->FindScriptType("Fixture.Scalars")->NativeView(), stream),
                 lang::FormatError);
    EXPECT_EQ(stream->Position(), 2);
}

}  // namespace
}  // namespace gh::proto::test
