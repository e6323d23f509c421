// The serializer against protoc, the second implementation: bytes it writes decode with
// `protoc --decode_raw` and `protoc --decode` to the expected fields, and equal the bytes that
// `protoc --encode` makes from the same text; bytes protoc makes read back into the same values. Skipped
// when protoc is absent, except on CI (CI=true), where that fails.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/platform/proto/ProtoTestSupport.hpp"
#include "tests/support/Shell.hpp"

namespace gh::proto::test {
namespace {

using gh::test::Quote;
using gh::test::Shell;

class ProtocOracle : public ProtoTest {
  protected:
    void SetUp() override {
        if (!gh::test::OnPath("protoc")) {
            if (gh::test::InCi()) {
                FAIL() << "protoc is not installed (package protobuf-compiler); CI needs it";
            }
            GTEST_SKIP() << "protoc is not installed; the second-implementation checks need it";
        }
        ProtoTest::SetUp();
        std::string pattern = (std::filesystem::temp_directory_path() / "proto-oracle-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        if (!dir_.empty()) {
            std::filesystem::remove_all(dir_);
            ProtoTest::TearDown();
        }
    }

    std::string Protoc(const std::string& args, const std::string& input) {
        const std::string in = (dir_ / "in").string();
        std::ofstream(in, std::ios::binary) << input;
        const auto result = Shell("protoc -I " + Quote(GH_PROTO_FIXTURES) + " " + args + " " +
                                  Quote(GH_PROTO_FIXTURES "/fixture.proto") + " < " + Quote(in));
        EXPECT_EQ(result.status, 0) << args;
        return result.out;
    }
    std::vector<std::uint8_t> Encode(const std::string& message, const std::string& text) {
        const std::string out = Protoc("--encode=fixture." + message, text);
        return {out.begin(), out.end()};
    }
    std::string Decode(const std::string& message, const std::vector<std::uint8_t>& bytes) {
        return Protoc("--decode=fixture." + message, std::string(bytes.begin(), bytes.end()));
    }
    int DecodeRaw(const std::vector<std::uint8_t>& bytes) {
        const std::string in = (dir_ / "raw").string();
        std::ofstream(in, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return Shell("protoc --decode_raw < " + Quote(in) + " > /dev/null").status;
    }

    std::filesystem::path dir_;
};

// Each case: Lua that makes a Fixture.Scalars, and the same message as protoc's text format prints it.
struct Case {
    const char* what;
    const char* lua;
    const char* text;
    const char* check;  // Lua statements on the object read back from protoc's bytes
};

const Case kCases[] = {
    {"every kind of field", R"(
        local o = Scalars()
        o.d = 1.5; o.f = -2.25; o.i32 = -7; o.i64 = -9000000000; o.u32 = 4000000000; o.u64 = 1.8e19
        o.s32 = -3; o.s64 = -4000000000; o.f32 = 3000000000; o.f64 = 5; o.sf32 = -11; o.sf64 = -12
        o.b = true; o.e = -1; o.s = "h\u{e9}llo"; o.by = bytes.new("\0\255")
        local c = Child(); c.id = 5; c.name = "five"; o.child = c
        o.packed_ints = List("int"); o.packed_ints:Add(1); o.packed_ints:Add(-1); o.packed_ints:Add(300)
        o.unpacked = List("long"); o.unpacked:Add(-2); o.unpacked:Add(5)
        o.names = List("string"); o.names:Add("a"); o.names:Add("")
        o.children = List("object"); local c1 = Child(); c1.id = 1; o.children:Add(c1); o.children:Add(Child())
        o.reals = List("double"); o.reals:Add(0.5); o.reals:Add(-0.0)
        o.blobs = List("object"); o.blobs:Add(bytes.new("x"))
        return o)",
     R"(d: 1.5
f: -2.25
i32: -7
i64: -9000000000
u32: 4000000000
u64: 18000000000000000000
s32: -3
s64: -4000000000
f32: 3000000000
f64: 5
sf32: -11
sf64: -12
b: true
e: KIND_NEG
s: "h\303\251llo"
by: "\000\377"
child {
  id: 5
  name: "five"
}
packed_ints: 1
packed_ints: -1
packed_ints: 300
unpacked: -2
unpacked: 5
names: "a"
names: ""
children {
  id: 1
}
children {
}
reals: 0.5
reals: -0
blobs: "x"
)",
     R"(assert(o.d == 1.5 and o.f == -2.25 and o.i32 == -7 and o.i64 == -9000000000 and o.u32 == 4000000000)
        assert(o.u64 == 1.8e19 and o.s32 == -3 and o.s64 == -4000000000 and o.f32 == 3000000000)
        assert(o.sf32 == -11 and o.sf64 == -12 and o.b == true and o.e == -1 and o.s == "h\u{e9}llo")
        assert(bytes.tostring(o.by) == "\0\255" and o.child.id == 5 and o.child.name == "five")
        assert(o.packed_ints.Count == 3 and o.packed_ints[1] == -1 and o.packed_ints[2] == 300)
        assert(o.unpacked.Count == 2 and o.unpacked[0] == -2 and o.names[1] == "" and o.children.Count == 2)
        assert(o.children[0].id == 1 and o.children[1].id == 0 and o.reals[0] == 0.5 and #o.blobs[0] == 1))"},
    {"extremes of the integer kinds", R"(
        local o = Scalars()
        o.i32 = -2147483648; o.s32 = 2147483647; o.i64 = math.mininteger; o.s64 = math.maxinteger
        o.u32 = 4294967295; o.u64 = 2^64; o.sf32 = -2147483648; o.sf64 = math.mininteger; o.f64 = 2^64
        o.d = 1e300; o.e = 2147483647
        return o)",
     R"(d: 1e+300
i32: -2147483648
i64: -9223372036854775808
u32: 4294967295
u64: 18446744073709551615
s32: 2147483647
s64: 9223372036854775807
f64: 18446744073709551615
sf32: -2147483648
sf64: -9223372036854775808
e: 2147483647
)",
     R"(assert(o.i32 == -2147483648 and o.s32 == 2147483647 and o.i64 == math.mininteger)
        assert(o.s64 == math.maxinteger and o.u32 == 4294967295 and o.u64 == 2^64 and o.e == 2147483647))"},
    {"defaults are not written, an empty message is", R"(
        local o = Scalars(); o.s = ""; o.by = bytes.new(0); o.child = Child()
        o.names = List("string"); o.d = 0.0; o.b = false
        return o)",
     "child {\n}\n", "assert(o.child ~= nil and o.child.id == 0 and o.names.Count == 0 and o.s == '')"},
};

// Guards the writer's encoding (field order, defaults left out, zig-zag, sign extension, packing) and the
// reader's decoding of every kind against protoc, both ways.
TEST_F(ProtocOracle, FixtureMessagesMatchProtocBothWays) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        const std::vector<std::uint8_t> ours = Bytes(Make(c.lua));
        const std::vector<std::uint8_t> theirs = Encode("Scalars", c.text);
        EXPECT_EQ(ToHex(ours), ToHex(theirs));
        EXPECT_EQ(Decode("Scalars", ours), c.text);
        EXPECT_EQ(DecodeRaw(ours), 0);

        const Ref<vm::ScriptObject> read = Serializer::Read(Type("Fixture.Scalars"), theirs);
        Check(read, c.check);
        EXPECT_EQ(ToHex(Bytes(read)), ToHex(theirs));
    }
}

// Guards skipping by wire type: a child written with fields of every wire type it does not know (the
// largest field number among them) reads as the child it knows, and writes back without them.
TEST_F(ProtocOracle, UnknownFieldsAreSkipped) {
    const auto wider = Encode("WiderChild",
                              "id: -4 name: \"n\" extra_varint: 18446744073709551615 extra_fixed64: 7 "
                              "extra_bytes: \"abc\" extra_fixed32: 9 extra_message { id: 3 name: \"x\" }");
    const Ref<vm::ScriptObject> child = Serializer::Read(Type("Fixture.Child"), wider);
    Check(child, "assert(o.id == -4 and o.name == 'n')");
    EXPECT_EQ(ToHex(Bytes(child)), ToHex(Encode("Child", "id: -4 name: \"n\"")));
}

// Guards reading repeated scalars in the form their declaration does not write: field 18 (declared
// packed) unpacked, field 19 (declared unpacked) packed, order kept.
TEST_F(ProtocOracle, RepeatedScalarsReadPackedAndUnpacked) {
    const auto other =
        Encode("OtherPacking", "packed_ints: 3 packed_ints: -1 packed_ints: 7 unpacked: -5 unpacked: 6");
    const Ref<vm::ScriptObject> o = Serializer::Read(Type("Fixture.Scalars"), other);
    Check(o,
          "assert(o.packed_ints.Count == 3 and o.packed_ints[0] == 3 and o.packed_ints[1] == -1 and "
          "o.packed_ints[2] == 7)\n"
          "assert(o.unpacked.Count == 2 and o.unpacked[0] == -5 and o.unpacked[1] == 6)");
    EXPECT_EQ(Decode("Scalars", Bytes(o)),
              "packed_ints: 3\npacked_ints: -1\npacked_ints: 7\nunpacked: -5\nunpacked: 6\n");
}

}  // namespace
}  // namespace gh::proto::test
