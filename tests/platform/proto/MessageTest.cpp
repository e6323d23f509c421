// Script messages: the protocol form of fields, reads into an existing object, the writer's refusals,
// the hook slots, the registry across domains, and the entry points that scripts call.
#include <gtest/gtest.h>

#include <map>

#include "platform/lang/Error.hpp"
#include "platform/vm/Errors.hpp"
#include "tests/platform/proto/ProtoTestSupport.hpp"

namespace gh::proto::test {
namespace {

// Guards the declaration checks: each invalid protocol form is refused, naming the type and the field,
// when the type first reaches the serializer.
TEST(MessageDeclarations, InvalidProtocolFormsAreRefused) {
    struct Case {
        const char* fields;
        const char* expected;
    };
    const Case cases[] = {
        {"a = { 'int', 0, proto = { 0, 'int32' } }", "'Bad.T.a': the number 0 is outside"},
        {"a = { 'int', 0, proto = { 536870912, 'int32' } }", "the number 536870912 is outside"},
        {"a = { 'int', 0, proto = { 1, 'int33' } }", "'int33' is no protocol type"},
        {"a = { 'int', 0, proto = { 1, 'int32' } }, b = { 'int', 0, proto = { 1, 'int32' } }", "is taken by"},
        {"a = { 'string', '', proto = { 1, 'string', packed = true } }", "a string field cannot be packed"},
        {"a = { 'object', nil, proto = { 1, 'message' } }", "a message field needs its type"},
        {"a = { 'int', 0, proto = { 1, 'int32', type = 'X.Y' } }", "only a message field takes a type"},
        {"a = { 'long', 0, proto = { 1, 'int32' } }", "declared 'int' or 'object', not 'long'"},
        {"a = { 'Collections.List<int>', nil, proto = { 1, 'int64', repeated = true } }",
         "declared 'Collections.List<long>'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fields);
        Ref<vm::Domain> d = FixtureDomain(std::string("class 'Bad.T' { fields = { ") + c.fields + " } }");
        try {
            MessageRegistry::For(d->FindScriptType("Bad.T"));
            ADD_FAILURE() << "accepted";
        } catch (const lang::ArgumentError& e) {
            EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
        }
    }
}

// Guards the exposed form: number, protocol type, repeated or packed, nested type, as declared.
TEST(MessageDeclarations, ScriptTypeExposesTheProtocolForm) {
    Ref<vm::Domain> d = FixtureDomain();
    const Ref<vm::ScriptType> t = d->FindScriptType("Fixture.Scalars");
    std::map<std::string, vm::ScriptMessageField> byName;
    for (const vm::ScriptField& f : t->Fields()) {
        if (f.message) {
            byName[f.name] = *f.message;
        } else {
            EXPECT_EQ(f.name, "note");
        }
    }
    EXPECT_EQ(byName.size(), 23u);
    EXPECT_EQ(byName["s32"].number, 7);
    EXPECT_EQ(byName["s32"].protoType, "sint32");
    EXPECT_TRUE(byName["packed_ints"].packed && byName["packed_ints"].repeated);
    EXPECT_TRUE(byName["unpacked"].repeated && !byName["unpacked"].packed);
    EXPECT_EQ(byName["child"].messageType, "Fixture.Child");  // given as the class table
    EXPECT_EQ(byName["children"].messageType, "Fixture.Child");
}

class Messages : public ProtoTest {};

// Guards "a read replaces": a second read into the same (pooled) object leaves no field of the first
// read that the second input lacks and no list element of the first, and gives new lists; a field
// without a protocol form keeps its value.
TEST_F(Messages, SecondReadIntoOneObjectReplacesInsteadOfMerging) {
    const Ref<vm::ScriptObject> o = Make("local o = Scalars(); o.note = 'mine'; return o");
    const std::vector<std::uint8_t> first = Bytes(Make(R"(
        local o = Scalars(); o.i32 = 4; o.s = "first"; o.child = Child(); o.by = bytes.new("b")
        o.names = List("string"); o.names:Add("x"); o.names:Add("y")
        o.packed_ints = List("int"); o.packed_ints:Add(9)
        return o)"));
    const std::vector<std::uint8_t> second = Bytes(Make(R"(
        local o = Scalars(); o.d = 2.5; o.names = List("string"); o.names:Add("z")
        return o)"));
    Serializer::ReadInto(o, first);
    Check(o,
          "assert(o.i32 == 4 and o.names.Count == 2 and o.child ~= nil)\n"
          "held = o.names");
    Serializer::ReadInto(o, second);
    Check(o,
          "assert(o.d == 2.5 and o.i32 == 0 and o.s == '' and o.child == nil and #o.by == 0)\n"
          "assert(o.names.Count == 1 and o.names[0] == 'z' and o.packed_ints.Count == 0)\n"
          "assert(held.Count == 2 and held ~= o.names and o.note == 'mine')");
}

// Guards the writer's refusals: values a protocol type cannot hold and a message that contains itself
// raise, and nothing is appended to the output.
TEST_F(Messages, UnwritableValuesAreRefused) {
    struct Case {
        const char* lua;
        const char* expected;
    };
    const Case cases[] = {
        {"local o = Scalars(); rawset(o, 'i32', 1 << 40); return o",
         "'Fixture.Scalars.i32': 1099511627776 is out of range"},
        {"local o = Scalars(); rawset(o, 'u32', -1); return o", "-1 is out of range for uint32"},
        {"local o = Scalars(); rawset(o, 's', 'a\\xff'); return o", "not well-formed UTF-8"},
        {"local o = Scalars(); rawset(o, 'names', 'x'); return o", "is no host list or array"},
        {"local o = Scalars(); rawset(o, 'b', 1); return o", "is no bool"},
        {"local o = Scalars(); o.children = List('object'); o.children:Add(5); return o", "no script object"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lua);
        std::vector<std::uint8_t> out{1, 2};
        try {
            Serializer::Write(Make(c.lua), out);
            ADD_FAILURE() << "written";
        } catch (const lang::ArgumentError& e) {
            EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
        }
        EXPECT_EQ(out.size(), 2u);
    }
    EXPECT_THROW(Bytes(Make("local n = Node(); n.next = n; return n")), lang::InvalidOperationError);
}

// Guards the create hook's use: every object a read needs (the outer one and each nested one) comes from
// it, one pooled object serves every place of its type, and a null answer for a nested type raises
// naming that type.
TEST_F(Messages, CreateHookMakesEveryObjectAndItsNullAnswerRaises) {
    const std::vector<std::uint8_t> bytes = Bytes(Make(R"(
        local o = Scalars(); o.child = Child(); o.child.id = 1
        o.children = List("object"); o.children:Add(Child()); o.children[0].id = 2
        return o)"));
    std::vector<std::string> asked;
    const Ref<vm::ScriptObject> pooledChild = domain_->Instantiate("Fixture.Child");
    Serializer::SetCreateInstanceHook([&](const lang::Text& name) -> lang::ObjectRef {
        asked.emplace_back(name.Str());
        return name.Str() == "Fixture.Child" ? pooledChild : domain_->Instantiate(name.Str());
    });
    const Ref<vm::ScriptObject> o = Serializer::Read(Type("Fixture.Scalars"), bytes);
    EXPECT_EQ(asked, (std::vector<std::string>{"Fixture.Scalars", "Fixture.Child", "Fixture.Child"}));
    // Both places hold the one pooled object, filled by the later occurrence.
    Check(o, "assert(o.child == o.children[0] and o.child.id == 2)");

    Serializer::SetCreateInstanceHook([&](const lang::Text& name) -> lang::ObjectRef {
        return name.Str() == "Fixture.Child" ? nullptr : domain_->Instantiate(name.Str());
    });
    try {
        Serializer::Read(Type("Fixture.Scalars"), bytes);
        ADD_FAILURE() << "read";
    } catch (const lang::InvalidOperationError& e) {
        EXPECT_STREQ(e.what(),
                     "Failed to create message 'Fixture.Child': the create-instance hook gave null.");
    }
    Serializer::SetCreateInstanceHook(
        [](const lang::Text&) { return std::make_shared<lang::MemoryStream>(); });
    EXPECT_THROW(Serializer::Read(Type("Fixture.Child"), {}), lang::InvalidCastError);
}

// Guards the real-type hook: its answer decides the declarations written whenever a hook is set, a null
// answer falls back to the object's own type, and the object's own type is in the registry before the
// hook is asked (a hook that looks the name up finds it on the first serialize).
TEST_F(Messages, RealTypeHookAnswerDecidesTheWrittenType) {
    const Ref<vm::ScriptObject> c = Make("local c = Child(); c.id = 3; c.name = 'n'; return c");
    Ref<vm::NativeType> answer;
    Serializer::SetRealTypeHook([&](const lang::ObjectRef&) { return answer; });
    EXPECT_EQ(ToHex(Bytes(c)),
              "0803120"
              "16e");
    answer = domain_->FindScriptType("Fixture.Node")->NativeView();  // field 2 is Node's 'value'
    Check(c, "o.value = 8");
    EXPECT_EQ(ToHex(Bytes(c)), "1008");

    Ref<vm::Domain> other = FixtureDomain();
    const Ref<vm::ScriptObject> fresh = other->Instantiate("Fixture.Node");
    Serializer::SetRealTypeHook([](const lang::ObjectRef& o) {
        auto so = std::dynamic_pointer_cast<vm::ScriptObject>(o);
        return MessageRegistry::Get(so->Type()->FullName())->Type()->NativeView();
    });
    EXPECT_NO_THROW(Bytes(fresh));
}

// Guards the registry across domains: a name that a first domain's type filed is taken over by a second
// domain's type of that name when it reaches the serializer, so the second domain's objects are written
// and read with its own declarations; an entry whose domain has gone reads as absent.
TEST_F(Messages, RegistryEntryFollowsTheDomainThatUsesTheName) {
    Serializer::SetRealTypeHook([](const lang::ObjectRef& o) {
        auto so = std::dynamic_pointer_cast<vm::ScriptObject>(o);
        return MessageRegistry::Get(so->Type()->FullName())->Type()->NativeView();
    });
    const Ref<vm::ScriptObject> starter = Make("local c = Child(); c.id = 1; return c");
    EXPECT_EQ(ToHex(Bytes(starter)), "0801");

    Ref<vm::Domain> game =
        FixtureDomain("class 'Fixture.Child' { fields = { id = { 'int', 0, proto = { 5, 'int32' } } } }");
    Ref<vm::ScriptObject> gameChild = game->Instantiate("Fixture.Child");
    gameChild->SetField("id", lang::Value(std::int32_t{2}));
    EXPECT_EQ(ToHex(Bytes(gameChild)), "2802");
    EXPECT_TRUE(MessageRegistry::Get("Fixture.Child")->IsFor(*game->FindScriptType("Fixture.Child")));

    auto stream = std::make_shared<lang::MemoryStream>(lang::Bytes(FromHex("2807")));
    Ref<vm::ScriptObject> read =
        Serializer::Deserialize(game->FindScriptType("Fixture.Child")->NativeView(), stream);
    EXPECT_EQ(read->GetField("id"), lang::Value(std::int32_t{7}));
    EXPECT_EQ(read->GetDomain(), game);

    gameChild.reset();
    read.reset();
    game.reset();
    EXPECT_EQ(MessageRegistry::Find("Fixture.Child"), nullptr);
    EXPECT_THROW(MessageRegistry::Get("Fixture.Child"), lang::KeyNotFoundError);
    EXPECT_THROW(MessageRegistry::Get("No.Such"), lang::KeyNotFoundError);
}

// Guards the entry points' argument checks: nulls, and a host type's view, which is no message type.
TEST_F(Messages, EntryPointsRefuseNullsAndHostTypes) {
    auto stream = std::make_shared<lang::MemoryStream>();
    const Ref<vm::NativeType> child = domain_->FindScriptType("Fixture.Child")->NativeView();
    EXPECT_THROW(Serializer::Serialize(nullptr, Make("return Child()")), lang::ArgumentNullError);
    EXPECT_THROW(Serializer::Serialize(stream, nullptr), lang::ArgumentNullError);
    EXPECT_THROW(Serializer::Deserialize(nullptr, stream), lang::ArgumentNullError);
    EXPECT_THROW(Serializer::Deserialize(child, nullptr), lang::ArgumentNullError);
    EXPECT_THROW(Serializer::Deserialize(domain_->FindType("IO.MemoryStream")->NativeView(), stream),
                 lang::NotSupportedError);
}

// Guards the scripts' road: the stream class and both entry points reached from Lua, a message written
// at the stream's position and read from it, the position left at the end.
TEST_F(Messages, ScriptsSerializeAndDeserializeThroughStreams) {
    const Ref<vm::ScriptObject> o = Make(R"(
        local Serializer, MemoryStream = import "ProtoBuf.Serializer", import "IO.MemoryStream"
        local ms = MemoryStream()
        ms:Write(bytes.new("\1\2"), 0, 2)
        local c = Child(); c.id = 300; c.name = "x"
        Serializer.Serialize(ms, c)
        assert(ms.Length == 8 and ms.Position == 8)
        ms.Position = 2
        local back = Serializer.Deserialize(Child, ms)
        assert(back.id == 300 and back.name == "x" and ms.Position == 8)
        local copy = MemoryStream(ms:ToArray())
        ms:SetLength(2)
        local buffer = bytes.new(8)
        assert(copy:Read(buffer, 0, 8) == 8 and buffer[2] == 0x08 and ms.Length == 2)
        return back)");
    EXPECT_EQ(o->Type()->FullName(), "Fixture.Child");
}

}  // namespace
}  // namespace gh::proto::test
