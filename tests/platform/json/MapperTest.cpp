// The mapper's C++ API: a table of decoding cases (each checked by the encoded result, or by the one
// error kind and its position or key path), exact value kinds, host classes, nesting limits, encoding,
// and the typed read that falls back to the default.
#include <gmock/gmock.h>

#include <nlohmann/json.hpp>

#include "platform/json/Json.hpp"
#include "platform/lang/Array.hpp"
#include "platform/lang/List.hpp"
#include "platform/vm/ScriptObject.hpp"
#include "tests/platform/json/JsonFixture.hpp"

namespace gh::json::test {
namespace {

using lang::Value;
using ::testing::HasSubstr;

// Encoded defaults of Fix.Stats, as the fixture declares them.
const std::string kStats =
    R"({"alive":true,"big":0,"hp":100,"huge":0,"letter":0,"level":1,"ratio":0.25,"speed":1.5})";

// One row of the decoding table. `expected` has two meanings, chosen by `error`: the whole encoded
// result, compared exactly, or a piece of the message, searched for as a substring.
struct Case {
    const char* what;
    const char* type;
    std::string text;
    std::string expected;  // the result encoded, or (error) a fragment of the FormatError's message
    bool error = false;
};

// Good and Bad exist so that a row cannot set `error` inconsistently with the kind of text it
// gives as `expected`.
Case Good(const char* what, const char* type, std::string text, std::string encoded) {
    return {what, type, std::move(text), std::move(encoded), false};
}
Case Bad(const char* what, const char* type, std::string text, std::string fragment) {
    return {what, type, std::move(text), std::move(fragment), true};
}

// Nested(2, "x") gives "[[x]]". With no inner text the innermost pair is an empty array, so
// `depth` is exactly the number of nested arrays, which the rows at the limit of 64 rely on.
std::string Nested(int depth, const std::string& inner = "") {
    return std::string(static_cast<std::size_t>(depth), '[') + inner +
           std::string(static_cast<std::size_t>(depth), ']');
}

// Fix.Stats with `hp` set and the rest at the defaults.
std::string StatsWithHp(int hp) {
    // The library keeps object keys sorted and dumps without spaces, which is the form kStats is
    // written in. Changing one number through it therefore gives text that can be compared byte
    // for byte with the encoder's output.
    nlohmann::json j = nlohmann::json::parse(kStats);
    j["hp"] = hp;
    return j.dump();
}

// Guards the documented rules, one row per rule or fault.
TEST_F(JsonFixture, DecodingFollowsTheRules) {
    // Positions count bytes from 1: the truncated `{"hp":` has 6 bytes, so the fault is at byte 7,
    // just past the end, and the stray x in `{} x` is byte 4. The nesting limit counts objects and
    // arrays together: Nested(64) passes alone, but inside `{"x":...}` it makes 65 levels and is
    // refused, although the key is unknown. In the Point row the given sum of 99 is dropped and 3
    // comes back, computed from x and y.
    const std::vector<Case> cases = {
        // Fields, exact names, unknown and missing keys.
        Good("missing keys keep the defaults", "Fix.Stats", "{}", kStats),
        Good("keys match by exact name; others are ignored", "Fix.Stats",
             R"({"hp":5,"HP":7,"unknown":{"deep":[1,{"x":null}]}})", StatsWithHp(5)),
        // A ulong above long's range is held by the script as the nearest float (the interpreter's rule).
        Good("numbers convert by the declared types", "Fix.Stats",
             R"({"hp":-2147483648,"level":4294967295,"big":-9223372036854775808,"huge":18446744073709551615,)"
             R"("speed":-3.5,"ratio":1e300,"alive":false,"letter":65})",
             R"({"alive":false,"big":-9223372036854775808,"hp":-2147483648,"huge":1.8446744073709552e+19,)"
             R"("letter":65,"level":4294967295,"ratio":1e+300,"speed":-3.5})"),
        Good("an integral float fits an integer", "Fix.Stats", R"({"hp":1e2})", StatsWithHp(100)),
        Good("the constructor runs and script bases' fields are keys", "Fix.Hero",
             R"({"tag":"t","name":"n"})",
             R"({"any":null,"data":null,"ghost":null,"ids":null,"made":true,"name":"n","names":null,)"
             R"("owner":null,"point":null,"stats":null,"tag":"t"})"),
        Good("nested objects, arrays, lists, bytes and object values", "Fix.Hero",
             R"({"stats":{"hp":1},"ids":[3,1],"names":["a",null],"data":[0,255],"any":[1,"x",[true,2.5]],)"
             R"("point":{"x":1,"y":2,"label":"p","sum":99}})",
             R"({"any":[1,"x",[true,2.5]],"data":[0,255],"ghost":null,"ids":[3,1],"made":true,"name":"hero",)"
             R"("names":["a",null],"owner":null,"point":{"label":"p","sum":3,"x":1,"y":2},"stats":)" +
                 StatsWithHp(1) + R"(,"tag":"base"})"),
        Good("null fits references, also of unknown types", "Fix.Hero",
             R"({"stats":null,"ids":null,"name":null,"owner":null,"ghost":null,"any":null})",
             R"({"any":null,"data":null,"ghost":null,"ids":null,"made":true,"name":null,"names":null,)"
             R"("owner":null,"point":null,"stats":null,"tag":"base"})"),
        Good("a null text decodes to null", "Fix.Hero", " null ", "null"),
        Good("top-level scalars and arrays", "int[]", "[1,2,3]", "[1,2,3]"),
        Good("an object value keeps integers and doubles apart", "object", "[1,2.0,4294967296]",
             "[1,2.0,4294967296]"),
        Good("the deepest nesting accepted", "object", Nested(64), Nested(64)),
        // Texts that do not parse: the byte position.
        Bad("an empty text", "Fix.Stats", "", "at byte 1:"),
        Bad("a truncated text", "Fix.Stats", R"({"hp":)", "at byte 7:"),
        Bad("trailing text", "Fix.Stats", "{} x", "at byte 4:"),
        Bad("a number past double's range", "double", "1e400", "at byte"),
        Bad("ill-formed UTF-8", "string", "\"\xff\"", "at byte"),
        // Values that do not fit: the key path.
        Bad("int above its range", "Fix.Stats", R"({"hp":2147483648})",
            "at '$.hp': the number 2147483648 is outside the range of 'int'"),
        Bad("uint below zero", "Fix.Stats", R"({"level":-1})", "at '$.level': the number -1 is outside"),
        Bad("ulong past 64 bits", "Fix.Stats", R"({"huge":1e20})", "at '$.huge': the number 1e20 is outside"),
        Bad("a fraction for an integer", "Fix.Stats", R"({"hp":1.5})",
            "the number 1.5 is not a whole number"),
        Bad("float above its range", "Fix.Stats", R"({"speed":1e39})",
            "at '$.speed': the number 1e39 is outside"),
        Bad("null for a number", "Fix.Stats", R"({"hp":null})", "at '$.hp': expected 'int', got null"),
        Bad("a string for a number", "Fix.Stats", R"({"hp":"5"})", "expected 'int', got a string"),
        Bad("a number for a flag", "Fix.Stats", R"({"alive":1})", "expected 'bool', got the number 1"),
        Bad("a number for a string", "Fix.Hero", R"({"name":5})", "at '$.name': expected 'string'"),
        Bad("an array for a script type", "Fix.Hero", R"({"stats":[]})",
            "at '$.stats': expected 'Fix.Stats', got an array"),
        Bad("an object for an array", "Fix.Hero", R"({"ids":{}})",
            "at '$.ids': expected 'int[]', got an object"),
        Bad("the path through objects", "Fix.Hero", R"({"stats":{"hp":"x"}})", "at '$.stats.hp'"),
        Bad("the path through arrays", "Fix.Hero", R"({"ids":[1,"x"]})", "at '$.ids[1]'"),
        Bad("a byte above 255", "Fix.Hero", R"({"data":[0,256]})",
            "at '$.data[1]': the number 256 is outside"),
        Bad("an object for 'object'", "Fix.Hero", R"({"any":[{}]})",
            "at '$.any[0]': an object needs a declared type"),
        Bad("an object for 'script'", "Fix.Hero", R"({"owner":{}})", "at '$.owner': expected 'script'"),
        Bad("a value for a type the domain lacks", "Fix.Hero", R"({"ghost":1})",
            "at '$.ghost': 'No.Such' is no type"),
        Bad("a host class without a constructor", "JsonTest.Sealed", "{}",
            "'JsonTest.Sealed' has no parameterless"),
        // Duplicate keys and nesting: refused wherever they are.
        Bad("a duplicate key", "Fix.Stats", R"({"hp":1,"hp":2})", "at '$.hp': the key appears twice"),
        Bad("a duplicate under an unknown key", "Fix.Stats", R"({"x":{"a":1,"a":1}})",
            "at '$.x.a': the key appears twice"),
        Bad("nesting past the limit under an unknown key", "Fix.Stats", R"({"x":)" + Nested(64) + "}",
            "the nesting is deeper than 64"),
        Bad("nesting past the limit", "object", Nested(65), "the nesting is deeper than 64"),
    };
    // All rows share the fixture's one domain, so the stack check in TearDown covers them together
    // and cannot tell which row left something behind. The trace names the row when a check inside
    // the loop fails.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Ref<vm::DomainType> type = Type(c.type);
        if (c.error) {
            // Only FormatError is caught. A different exception type leaves the loop and fails the
            // test at once, so the rows after it do not run.
            try {
                Value v = Decode(type, c.text);
                // Reached only when Decode did not throw. The failure is recorded without ending
                // the test, so the remaining rows still run, and the encoded value shows what was
                // wrongly accepted.
                ADD_FAILURE() << "decoded to " << Encode(v);
            } catch (const lang::FormatError& e) {
                EXPECT_THAT(e.what(), HasSubstr(c.expected));
                // The message must carry both parts: the reason with its place, checked above, and
                // the target type as the caller named it.
                EXPECT_THAT(e.what(), HasSubstr(std::string("Failed to decode JSON into '") + c.type + "'"));
            }
        } else {
            // Comparing text makes key order and number spelling count: 2.0 has to come back as
            // 2.0 and not as 2, which is how the row for 'object' tells a double from an integer.
            EXPECT_EQ(Encode(Decode(type, c.text)), c.expected);
        }
    }
}

// Guards the boxing: each field holds exactly its declared type, so host reads of it work.
TEST_F(JsonFixture, DecodedValuesHoldTheDeclaredTypes) {
    // Each field gets the same literal 3, so nothing in the text hints at a type and the
    // conversion has to follow the field's declaration.
    Value v =
        Decode(Type("Fix.Stats"), R"({"hp":3,"level":3,"big":3,"huge":3,"speed":3,"ratio":3,"letter":3})");
    auto stats = v.GetObject<vm::ScriptObject>();
    ASSERT_TRUE(stats);
    // The digit 7 decodes to a different kind for each requested type, which shows that the kind
    // comes from the type and not from how the number is written.
    EXPECT_EQ(Decode(Type("int"), "7").GetKind(), Value::Kind::Int32);
    EXPECT_EQ(Decode(Type("long"), "7").GetKind(), Value::Kind::Int64);
    EXPECT_EQ(Decode(Type("float"), "7").GetKind(), Value::Kind::Float);
    // A char is read from its numeric code: 7 is the bell control character, written '\a' in C++.
    EXPECT_EQ(Decode(Type("char"), "7").Get<char16_t>(), u'\a');
    EXPECT_EQ(stats->GetField("hp"), Value(3));

    // The same JSON array syntax becomes a different host object by requested type: a typed List
    // here, and an Array of Value for 'object' below. The casts are asserted because the results
    // are dereferenced right after.
    auto list = Decode(Type("Collections.List<string>"), R"(["a","b"])").GetObject<lang::List<lang::Text>>();
    ASSERT_TRUE(list);
    EXPECT_EQ(list->Count(), 2);
    EXPECT_EQ(list->At(1), lang::Text("b"));
    auto objects = Decode(Type("object"), R"([1,"x"])").GetObject<lang::Array<Value>>();
    ASSERT_TRUE(objects);
    EXPECT_EQ(objects->At(1), Value("x"));
}

// Guards host classes: writable members only, read-only ones ignored as unknown keys.
TEST_F(JsonFixture, HostClassesDecodeThroughTheirMembers) {
    // The text offers a value for sum, but that property was registered with a getter only, so the
    // key must be skipped without an error.
    auto p = Decode(Type("JsonTest.Point"), R"({"x":1,"y":-2,"label":"here","sum":50})").GetObject<Point>();
    ASSERT_TRUE(p);
    EXPECT_EQ(p->x, 1);
    EXPECT_EQ(p->y, -2);
    EXPECT_EQ(p->label, lang::Text("here"));
    // The sum of -1 is 1 + (-2) from the decoded fields, not the 50 in the text. Keys come out in
    // alphabetical order, not in the order of registration, which starts with x.
    EXPECT_EQ(Encode(Value(p)), R"({"label":"here","sum":-1,"x":1,"y":-2})");
}

// Guards the stack: a text far deeper than the limit is refused, not recursed into.
TEST_F(JsonFixture, DeepTextsAreRefusedWithoutRecursion) {
    // An array is a legal value for 'object' but does not fit the other two types, so the refusal
    // is tested both where depth matters and where the type would not fit anyway.
    for (const char* type : {"object", "Fix.Hero", "int"}) {
        SCOPED_TRACE(type);
        EXPECT_THROW(Decode(Type(type), std::string(1'000'000, '[')), lang::FormatError);
        // This text is well formed, with every bracket closed. For 'object' the depth is therefore
        // its only fault, unlike the unclosed text above, which would fail to parse at any depth.
        EXPECT_THROW(Decode(Type(type), std::string(500'000, '[') + std::string(500'000, ']')),
                     lang::FormatError);
    }
}

// Guards encoding: a cycle ends at the nesting limit, unencodable values name their path.
TEST_F(JsonFixture, EncodingRefusesCyclesAndValuesWithoutJsonForm) {
    // The inner `{}` creates a second object of the declared type whose own next stays null, so
    // the first encoding ends after two objects.
    auto loop = Decode(Type("Fix.Loop"), R"({"next":{}})").GetObject<vm::ScriptObject>();
    ASSERT_TRUE(loop);
    EXPECT_EQ(Encode(Value(loop)), R"({"next":{"next":null}})");
    // The object now refers to itself, replacing the inner one. Encoding follows next again and
    // again, and only the depth limit stops it.
    loop->SetField("next", Value(loop));
    EXPECT_THAT([&] { Encode(Value(loop)); },
                ::testing::ThrowsMessage<lang::FormatError>(HasSubstr("the nesting is deeper than 64")));

    auto hero = Decode(Type("Fix.Hero"), "{}").GetObject<vm::ScriptObject>();
    // JSON has no spelling for infinity, so the encoder has to refuse it, and the message names
    // the field that holds it.
    hero->SetField("any", Value(std::numeric_limits<double>::infinity()));
    EXPECT_THAT([&] { Encode(Value(hero)); }, ::testing::ThrowsMessage<lang::FormatError>(
                                                  HasSubstr("at '$.any': the number is not finite")));
    // Overwrites the infinity in the same field, so that the next failure can only come from the
    // new value: a plain Object, which RegisterTypes does not register.
    hero->SetField("any", Value(std::make_shared<lang::Object>()));
    EXPECT_THAT([&] { Encode(Value(hero)); },
                ::testing::ThrowsMessage<lang::FormatError>(HasSubstr("is no registered host class")));
    // The quote is escaped, and the lone byte FF, which is not valid UTF-8, becomes U+FFFD,
    // encoded as EF BF BD. Encoding thus repairs bad text, while decoding refuses it.
    EXPECT_EQ(Encode(Value(lang::Text("a\"\xff"))), "\"a\\\"\xEF\xBF\xBD\"");
}

// Guards the typed read of a response: the default for no text and for every failure.
TEST_F(JsonFixture, DecodeOrDefaultGivesTheDefaultOnAnyFailure) {
    // `text` is a lang::Text and not a std::string so that a default-constructed text and an empty
    // one can be separate rows.
    struct Row {
        const char* type;
        lang::Text text;
        std::string expected;
    };
    // The default depends on the type: null for script types, and zero or false for numbers and
    // flags. The failing rows cover different stages: `{` does not parse, while `[]` parses but
    // does not fit a double. The last two rows succeed, so returning the default every time would
    // not pass.
    const std::vector<Row> rows = {
        {"Fix.Stats", lang::Text(), "null"},
        {"Fix.Stats", lang::Text(""), "null"},
        {"Fix.Stats", lang::Text("{"), "null"},
        {"Fix.Stats", lang::Text(R"({"hp":"x"})"), "null"},
        {"Fix.Angry", lang::Text("{}"), "null"},  // the constructor raises
        {"int", lang::Text("x"), "0"},
        {"bool", lang::Text(), "false"},
        {"double", lang::Text("[]"), "0.0"},
        {"int", lang::Text("12"), "12"},
        {"Fix.Stats", lang::Text(R"({"hp":5})"), StatsWithHp(5)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.type) + " " + std::string(row.text.View()));
        EXPECT_EQ(Encode(DecodeOrDefault(Type(row.type), row.text)), row.expected);
    }
    // The table compares encoded text only; this checks the boxed kind, so the default for 'float'
    // must be a Float and not another kind of zero.
    EXPECT_EQ(DecodeOrDefault(Type("float"), lang::Text()).GetKind(), Value::Kind::Float);
    // A missing type is an error of the caller, not a failed decode, so it is thrown. Without a
    // type there would be no default to choose.
    EXPECT_THROW(DecodeOrDefault(nullptr, lang::Text("{}")), lang::ArgumentNullError);
}

}  // namespace
}  // namespace gh::json::test
