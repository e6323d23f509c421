// Domain behaviour against the game.lua fixture: declarations, lookups, calls, instantiation, values,
// errors and prewarming.
#include <gmock/gmock.h>

#include "platform/vm/Errors.hpp"
#include "tests/platform/vm/VmFixture.hpp"

namespace gh::vm::test {
namespace {

using lang::Text;
using lang::Value;
using ::testing::HasSubstr;

using DomainTest = DomainFixture;

std::vector<std::string> Names(const std::vector<Ref<DomainType>>& types) {
    std::vector<std::string> out;
    for (const auto& t : types) {
        out.push_back(t->FullName());
    }
    return out;
}

// Guards the loaded-types order: script types in declaration order, host types appended as resolved.
TEST_F(DomainTest, LoadedTypesKeepDeclarationOrderThenResolutionOrder) {
    std::vector<std::string> scripts = {"Game.Base",     "Game.Hero",   "Game.Boss",     "Game.Plain",
                                        "Starter.Entry", "Game.Broken", "Game.BadField", "Game.BadParam"};
    std::vector<std::string> names = Names(domain->LoadedTypes());
    ASSERT_GE(names.size(), scripts.size());
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 8), scripts);
    std::size_t before = domain->LoadedTypeCount();
    ASSERT_TRUE(domain->FindType("Test.Counter"));
    EXPECT_EQ(domain->LoadedTypeAt(before)->FullName(), "Test.Counter");
    EXPECT_EQ(domain->FindType("Test.Counter"), domain->LoadedTypeAt(before))
        << "a host type is wrapped once";
    EXPECT_FALSE(domain->FindType("No.Such"));
}

// Guards script types made on first request: asking for a later type first keeps the declaration order,
// the count needs no type made, and each type is made once (the same object by name, index and value).
TEST_F(DomainTest, TypesMadeOnDemandKeepDeclarationOrder) {
    auto entry = Type("Starter.Entry");
    auto count = domain->LoadedTypeCount();
    EXPECT_GE(count, 8u);
    EXPECT_EQ(domain->LoadedTypeAt(4), entry);
    EXPECT_EQ(domain->LoadedTypes()[4], entry);
    EXPECT_EQ(Names(domain->LoadedTypes())[0], "Game.Base");
    EXPECT_EQ(domain->FindType(
                  domain->RunSource("return import('Starter.Entry')", "probe").GetObject<NativeType>()),
              entry);
    EXPECT_EQ(domain->LoadedTypeCount(), count);
}

// Guards the duplicate-name error at declaration: a script type's name (same or later chunk) and the name of
// a host type the domain has resolved are taken.
TEST_F(DomainTest, DeclaringATakenNameFails) {
    ASSERT_TRUE(Type("Test.Counter"));
    for (const char* source :
         {"class 'Game.Base' {}", "class 'Game.Twin' {}; class 'Game.Twin' {}", "class 'Test.Counter' {}"}) {
        EXPECT_THROW(domain->RunSource(source, "dup"), lang::ArgumentError) << source;
    }
    EXPECT_TRUE(Type("Test.Counter")->IsHostType());
}

// Guards names, direct bases and native views (one per type, with their own bases).
TEST_F(DomainTest, TypesExposeNamesBasesAndOneNativeView) {
    auto hero = Type("Game.Hero");
    EXPECT_EQ(hero->Name(), "Hero");
    EXPECT_EQ(hero->Namespace(), "Game");
    EXPECT_FALSE(hero->IsHostType());
    EXPECT_EQ(hero->BaseType(), Type("Game.Base"));
    EXPECT_EQ(Type("Game.Base")->BaseType(), domain->RootType());
    EXPECT_EQ(hero->NativeView(), hero->NativeView());
    EXPECT_EQ(hero->NativeView()->BaseType(), Type("Game.Base")->NativeView());
    EXPECT_EQ(domain->FindType(hero->NativeView()), hero);
    EXPECT_EQ(domain->FindType(typeid(Counter)), Type("Test.Counter"));
    EXPECT_EQ(Type("Test.SpecialCounter")->BaseType(), Type("Test.Counter"));
    EXPECT_THROW(Type("Game.Broken")->BaseType(), TypeLoadError);
    auto base = std::static_pointer_cast<ScriptType>(Type("Game.Base"));
    ASSERT_EQ(base->Fields().size(), 2u);
    EXPECT_EQ(base->Constructors().size(), 2u);
}

// Guards lookup by exact count, inherited vs declared-only, and virtual resolution.
TEST_F(DomainTest, MethodLookupUsesExactCountAndBases) {
    auto entry = Type("Starter.Entry");
    EXPECT_FALSE(entry->GetMethod("OnApplicationFocus", 0));
    ASSERT_TRUE(entry->GetMethod("OnApplicationFocus", 1));
    EXPECT_TRUE(entry->GetMethod("OnApplicationFocus", 1)->IsStatic());
    auto hero = Type("Game.Hero");
    ASSERT_TRUE(hero->GetMethod("Describe", 0));
    EXPECT_EQ(&hero->GetMethod("Describe", 0)->DeclaringType(), Type("Game.Base").get());
    EXPECT_FALSE(hero->GetMethod("Describe", 0, true));
    EXPECT_EQ(hero->GetMethod("Hit", 1)->ParameterTypeNames(), std::vector<std::string>{"object"});
    auto baseHit = Type("Game.Base")->GetMethod("Hit", 1);
    EXPECT_EQ(&Type("Game.Boss")->ResolveVirtual(*baseHit)->DeclaringType(), hero.get());
    auto rootToString = domain->RootType()->GetMethod("ToString", 0);
    ASSERT_TRUE(rootToString && rootToString->IsHostMethod());
    EXPECT_FALSE(Type("Game.Base")->ResolveVirtual(*rootToString)->IsHostMethod());
    EXPECT_TRUE(Type("Game.Plain")->ResolveVirtual(*rootToString)->IsHostMethod());
}

// Guards lookup by parameter types, generic arguments and return type.
TEST_F(DomainTest, MethodLookupByTypes) {
    auto entry = Type("Starter.Entry");
    auto intT = Type("int");
    EXPECT_TRUE(entry->GetMethod("Add", {intT, intT}, {}, intT, false));
    EXPECT_FALSE(entry->GetMethod("Add", {intT, Type("string")}, {}, nullptr, false));
    EXPECT_FALSE(entry->GetMethod("Add", {intT, intT}, {}, Type("string"), false));
    auto pick = entry->GetMethod("Pick", {Type("Game.Hero")}, {Type("Game.Hero")}, Type("Game.Hero"), false);
    ASSERT_TRUE(pick);
    EXPECT_EQ(pick->GenericArguments(), std::vector<Ref<DomainType>>{Type("Game.Hero")});
    EXPECT_FALSE(entry->GetMethod("Pick", {Type("int")}, {Type("Game.Hero")}, nullptr, false));
}

// Guards calls by names: results, argument checks at the first mismatch, unknown names yield null.
TEST_F(DomainTest, CallsByNamesCheckArgumentTypes) {
    struct Case {
        const char* method;
        std::vector<Value> args;
        Value expected;
    };
    const Case ok[] = {
        {"Add", {std::int32_t{2}, std::int32_t{3}}, std::int32_t{5}},
        {"Add", {std::int64_t{2}, std::uint32_t{3}}, std::int32_t{5}},  // integers in range fit "int"
        {"Concat", {"ab", "cd"}, Text("abcd")},
        {"Echo", {nullptr}, Value()},
        {"Echo", {3.5}, 3.5},
        {"Missing", {}, Value()},
        {"Add", {std::int32_t{1}}, Value()},  // no Add with one parameter
    };
    for (const Case& c : ok) {
        EXPECT_EQ(domain->Invoke("Starter.Entry", c.method, {}, c.args), c.expected) << c.method;
    }
    EXPECT_EQ(domain->Invoke("No.Type", "Add", {}, ok[0].args), Value());
    const std::vector<Value> bad[] = {
        {Text("x"), std::int32_t{1}},
        {std::int32_t{1}, true},
        {std::int64_t{1} << 40, std::int32_t{1}},  // out of the int range
    };
    for (const auto& args : bad) {
        EXPECT_THROW(domain->Invoke("Starter.Entry", "Add", {}, args), lang::ArgumentError);
    }
    EXPECT_EQ(domain->Invoke("Starter.Entry", "Entered", {}, {}), Value());
}

// Guards the out-of-range rule: integers never wrap or clamp; they raise ArgumentError both ways.
TEST_F(DomainTest, OutOfRangeIntegersRaise) {
    EXPECT_THROW(domain->Invoke("Starter.Entry", "Huge", {}, {}), lang::ArgumentError);
    auto add = Type("Starter.Entry")->GetMethod("Add", 2);
    // By handle nothing is checked on the way in; the script's result still has to fit "int".
    std::vector<Value> args = {std::int64_t{INT32_MAX}, std::int32_t{1}};
    EXPECT_THROW(domain->Invoke(add, {}, args), lang::ArgumentError);
    // Above the Lua integer range an unsigned value goes in as the nearest float.
    std::vector<Value> big = {std::uint64_t{1} << 63};
    EXPECT_EQ(domain->Invoke("Starter.Entry", "Echo", {}, big), Value(9223372036854775808.0));
}

// Guards calls by handle: null and host handles run nothing; member calls use the instance.
TEST_F(DomainTest, CallsByHandle) {
    EXPECT_EQ(domain->Invoke(Ref<Method>(), {}, {}), Value());
    auto hostToString = domain->RootType()->GetMethod("ToString", 0);
    EXPECT_EQ(domain->Invoke(hostToString, {}, {}), Value());
    auto enter = Type("Starter.Entry")->GetMethod("Enter", 0);
    domain->Invoke(enter, {}, {});
    domain->Invoke(enter, {}, {});
    auto entry = std::static_pointer_cast<ScriptType>(Type("Starter.Entry"));
    EXPECT_EQ(domain->RunSource("return import('Starter.Entry').entered", "probe"), Value(std::int32_t{2}));
    auto hero = domain->Instantiate("Game.Hero", std::vector<Value>{std::int32_t{50}});
    ASSERT_TRUE(hero);
    std::vector<Value> three = {std::int32_t{3}};
    EXPECT_EQ(domain->Invoke(Type("Game.Base")->GetMethod("Hit", 1), Value(hero), three),
              Value(std::int32_t{47}))
        << "a handle calls its own function, not the override";
    EXPECT_EQ(domain->Invoke("Game.Hero", "Hit", Value(hero), three), Value(std::int32_t{41}));
    EXPECT_THROW(domain->Invoke(Type("Game.Base")->GetMethod("Hit", 1), {}, three), lang::NullReferenceError);
    std::vector<Value> pair = {Value(hero), std::int32_t{1}};
    EXPECT_EQ(domain->Invoke("Starter.Entry", "Damage", {}, pair), Value(std::int32_t{39}));
    std::vector<Value> notHero = {Value(domain->Instantiate("Game.Plain")), std::int32_t{1}};
    EXPECT_THROW(domain->Invoke("Starter.Entry", "Damage", {}, notHero), lang::ArgumentError);
}

// Guards the call path's stack room and results: more arguments than Lua guarantees a C frame, from the
// top and from inside a script's host call, and only the first of several results counts.
TEST_F(DomainTest, CallsTakeManyArgumentsAndTheFirstResult) {
    domain->RunSource(R"(
        local Wide = class "Test.Wide" {}
        Wide.static.Count = function(...) return select('#', ...), "second" end
        Wide.static.Nothing = function() return nil, 1 end
    )",
                      "wide");
    Ref<Method> count = Type("Test.Wide")->GetMethod("Count", 0);
    std::vector<Value> many(1000, Value(std::int32_t{7}));
    EXPECT_EQ(domain->Invoke(count, {}, many), Value(std::int32_t{1000}));
    EXPECT_EQ(domain->Invoke(count, {}, {}), Value(std::int32_t{0}));
    EXPECT_EQ(domain->Invoke(Type("Test.Wide")->GetMethod("Nothing", 0), {}, {}), Value());
    domain->Delegates().RegisterFunctionDelegate({lang::TypeDesc::Named("int")},
                                                 lang::TypeDesc::Named("int"));
    EXPECT_EQ(domain->RunSource(R"(
        local apply = import('Test.Events').Apply
        local depth = 0
        local function deep(x)
            depth = depth + 1
            if depth < 30 then return apply(deep, x + 1) end
            return x
        end
        return apply(deep, 0)
    )",
                                "nested"),
              Value(std::int32_t{29}));
}

// Guards generic invocation by names: the type arguments reach the script first.
TEST_F(DomainTest, GenericCalls) {
    std::vector<Ref<DomainType>> hero = {Type("Game.Hero")};
    EXPECT_EQ(domain->InvokeGeneric("Starter.Entry", "TypeOf", hero, {}, {}), Value(Text("Game.Hero")));
    std::vector<Value> args = {std::int32_t{4}};
    EXPECT_EQ(domain->InvokeGeneric("Starter.Entry", "Pick", hero, {}, args), Value(std::int32_t{4}));
    EXPECT_EQ(domain->InvokeGeneric("Starter.Entry", "Enter", hero, {}, {}), Value())
        << "Enter is not generic";
    auto pick = Type("Starter.Entry")->GetMethod("Pick", 1)->MakeGeneric(hero);
    EXPECT_EQ(domain->Invoke(pick, {}, args), Value(std::int32_t{4}));
    EXPECT_THROW(Type("Starter.Entry")->GetMethod("Pick", 1)->MakeGeneric({}), lang::ArgumentError);
}

// Guards instantiation: constructor by count, defaults, no constructor, unknown and host names.
TEST_F(DomainTest, InstantiationPicksConstructorByCount) {
    auto created = [&] { return domain->RunSource("return import('Game.Base').created", "probe"); };
    auto a = domain->Instantiate("Game.Base");
    EXPECT_EQ(a->GetField("hp"), Value(std::int32_t{100}));
    EXPECT_EQ(created(), Value(std::int32_t{1}));
    auto b = domain->Instantiate("Game.Hero", std::vector<Value>{std::int32_t{5}});
    EXPECT_EQ(b->GetField("hp"), Value(std::int32_t{5}));
    EXPECT_EQ(b->GetField("name"), Value(Text("base"))) << "inherited field defaults";
    EXPECT_EQ(created(), Value(std::int32_t{1}));
    auto raw = domain->CreateUninitialized(domain->FindScriptType("Game.Base"));
    EXPECT_EQ(raw->GetField("hp"), Value(std::int32_t{100}));
    EXPECT_EQ(created(), Value(std::int32_t{1})) << "no constructor runs";
    EXPECT_FALSE(raw->HostObject());
    std::vector<Value> two = {std::int32_t{1}, std::int32_t{2}};
    EXPECT_THROW(domain->Instantiate("Game.Base", two), lang::ArgumentError);
    EXPECT_FALSE(domain->Instantiate("No.Such"));
    EXPECT_FALSE(domain->Instantiate("Test.Counter"));
    EXPECT_EQ(a->Type(), Type("Game.Base"));
    EXPECT_THROW(a->SetField("hp", Value(Text("x"))), lang::ArgumentError);
    a->SetField("hp", std::int32_t{9});
    EXPECT_EQ(domain->Invoke("Game.Base", "Describe", Value(a), {}), Value(Text("base:9")));
}

// Guards script object identity and text conversion (own ToString, inherited one, else the full name).
TEST_F(DomainTest, ScriptObjectsHaveOneHandleAndConvertToText) {
    std::vector<Value> args = {std::int32_t{3}};
    Value made = domain->Invoke("Game.Hero", "Make", {}, args);
    auto hero = made.GetObject<ScriptObject>();
    ASSERT_TRUE(hero);
    std::vector<Value> echo = {made};
    EXPECT_EQ(domain->Invoke("Starter.Entry", "Echo", {}, echo).GetObject<ScriptObject>(), hero);
    EXPECT_EQ(hero->ToString(), Text("Base(3)"));
    EXPECT_EQ(domain->Instantiate("Game.Plain")->ToString(), Text("Game.Plain"));
    EXPECT_EQ(domain->RunSource("return tostring(import('Game.Hero')(4))", "probe"), Value(Text("Base(4)")));
}

// Guards errors in both directions.
TEST_F(DomainTest, ScriptErrorsCarryTracebackAndChunkName) {
    try {
        domain->Invoke("Starter.Entry", "Fail", {}, {});
        FAIL() << "no error";
    } catch (const ScriptError& e) {
        EXPECT_THAT(e.what(), HasSubstr("Game.dll:"));
        EXPECT_THAT(e.what(), HasSubstr("boom"));
        EXPECT_THAT(e.Traceback(), HasSubstr("stack traceback"));
        EXPECT_THAT(e.Traceback(), HasSubstr("Game.dll"));
        EXPECT_EQ(e.ChunkName(), "Game.dll");
    }
    EXPECT_THROW(domain->RunSource("return 1 +", "broken"), ScriptError);
    EXPECT_THROW(domain->LoadChunk(lang::Bytes::From(std::string_view("\x1bLuaXX")), "Bad.dll"), ScriptError);
    EXPECT_THROW(domain->LoadChunk(lang::Bytes(), "Null.dll"), lang::ArgumentNullError);
}

TEST_F(DomainTest, HostExceptionsCrossScriptsUnchanged) {
    RegisterTestClasses();
    // Uncaught by the script: the same C++ type comes back.
    EXPECT_THROW(domain->RunSource("import('Test.Counter').Throw('gone')", "probe"), lang::KeyNotFoundError);
    // Caught by the script: kinds are told apart.
    Value kind = domain->RunSource(R"(
        local ok, e = pcall(import('Test.Counter').Throw, 'gone')
        local ok2, e2 = pcall(import('Test.Counter').Twice, 'x')
        return tostring(ok) .. ' ' .. e.kind .. ' ' .. e.message .. ' ' .. e2.kind)",
                                   "probe");
    EXPECT_EQ(kind, Value(Text("false KeyNotFoundError gone ArgumentError")));
}

// Guards the binary-chunk rule: assemblies may be bytecode, strings that scripts load may not.
TEST_F(DomainTest, ScriptsCannotLoadBytecode) {
    Value r = domain->RunSource(R"(
        local f = load(string.dump(function() return 1 end))
        return f == nil)",
                                "probe");
    EXPECT_EQ(r, Value(true));
    EXPECT_EQ(domain->RunSource("return load('return 41 + 1')()", "probe"), Value(std::int32_t{42}));
}

// Guards byte arrays as a host type: shared with the host, 0-based, length checked.
TEST_F(DomainTest, ByteArraysCrossAsOneArray) {
    lang::Bytes b = lang::Bytes::From(std::string_view("\x07\x08"));
    std::vector<Value> args = {Value(b)};
    EXPECT_EQ(domain->Invoke("Starter.Entry", "First", {}, args), Value(std::int32_t{7}));
    EXPECT_EQ(domain->Invoke("Starter.Entry", "Echo", {}, args).Get<lang::Bytes>(), b);
    Value made = domain->RunSource("local b = bytes.new('abc'); b[1] = 66; return b", "probe");
    EXPECT_EQ(made.Get<lang::Bytes>().AsStringView(), "aBc");
    EXPECT_THROW(domain->RunSource("local b = bytes.new(2); return b[2]", "probe"),
                 lang::IndexOutOfRangeError);
    EXPECT_EQ(domain->RunSource("local b = bytes.new(3); return #b + b.Length", "probe"),
              Value(std::int32_t{6}));
}

// Guards prewarming: unknown and host names pass, unresolvable declarations fail.
TEST_F(DomainTest, PrewarmResolvesDeclarations) {
    EXPECT_NO_THROW(domain->Prewarm("No.Such", true));
    EXPECT_NO_THROW(domain->Prewarm("Test.Counter", true));
    EXPECT_NO_THROW(domain->Prewarm("Game.Boss", true));
    for (const char* bad : {"Game.Broken", "Game.BadField", "Game.BadParam"}) {
        EXPECT_THROW(domain->Prewarm(bad, false), TypeLoadError) << bad;
    }
}

// Guards the prepared query: only a prewarm that ran to its end marks a type (bases too when recursive).
TEST_F(DomainTest, IsPreparedReportsCompletedPrewarms) {
    EXPECT_FALSE(domain->IsPrepared("Game.Hero")) << "loading prepares nothing";
    domain->Prewarm("Game.Hero", false);
    EXPECT_TRUE(domain->IsPrepared("Game.Hero"));
    EXPECT_FALSE(domain->IsPrepared("Game.Base")) << "a plain prewarm leaves the bases alone";
    domain->Prewarm("Game.Boss", true);
    EXPECT_TRUE(domain->IsPrepared("Game.Boss"));
    EXPECT_TRUE(domain->IsPrepared("Game.Base"));
    EXPECT_THROW(domain->Prewarm("Game.BadParam", true), TypeLoadError);
    EXPECT_FALSE(domain->IsPrepared("Game.BadParam"));
    domain->Prewarm("Test.Counter", true);
    for (const char* none : {"Test.Counter", "No.Such"}) {
        EXPECT_FALSE(domain->IsPrepared(none)) << none;
    }
}

// Guards declarations recorded before and after a type's handles are first built: both are found, in
// order (a later constructor of the same count replaces the earlier one).
TEST_F(DomainTest, DeclarationsAfterFirstLookupAreFound) {
    domain->RunSource(R"(
        local Late = class "Game.Late" { fields = { n = { "int", 1 } } }
        Late.ctor = function(self) self.n = 2 end
        Late.static.Before = function() return 1 end
    )",
                      "late");
    auto late = std::static_pointer_cast<ScriptType>(Type("Game.Late"));
    ASSERT_TRUE(late->GetMethod("Before", 0));
    EXPECT_FALSE(late->GetMethod("After", 1));
    domain->RunSource(R"(
        local Late = import "Game.Late"
        Late.static.After = sig({ "int" }, "int", function(x) return x + 1 end)
        Late.ctor = function(self) self.n = 3 end
        function Late:Get() return self.n end
    )",
                      "later");
    auto after = late->GetMethod("After", 1);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->ParameterTypeNames(), std::vector<std::string>{"int"});
    std::vector<Value> one = {std::int32_t{4}};
    EXPECT_EQ(domain->Invoke(after, {}, one), Value(std::int32_t{5}));
    ASSERT_EQ(late->Constructors().size(), 1u);
    auto obj = domain->Instantiate(late);
    EXPECT_EQ(domain->Invoke(late->GetMethod("Get", 0), Value(obj), {}), Value(std::int32_t{3}));
    ASSERT_EQ(late->Fields().size(), 1u);
    EXPECT_EQ(late->Fields()[0].type, "int");
}

}  // namespace
}  // namespace gh::vm::test
