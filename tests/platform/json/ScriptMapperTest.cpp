// Json.JsonMapper from scripts: the generic decode through the domain's redirection (script types) and
// through the reflected invoker (host types), the encode, and the redirection's precedence.
#include <gmock/gmock.h>

#include "platform/json/JsonMapper.hpp"
#include "tests/platform/json/JsonFixture.hpp"

namespace gh::json::test {
namespace {

using lang::Value;
using ::testing::HasSubstr;

// The kind and message of the host error that `source` raises in `d`; empty when it raises none.
std::pair<std::string, std::string> ErrorOf(vm::Domain& d, const std::string& source) {
    try {
        d.RunSource(source, "probe");
    } catch (const lang::Error& e) {
        return {e.KindName(), e.what()};
    }
    return {};
}

// Guards the script road: the example of docs/scripting.md's JSON section runs as written.
TEST_F(JsonFixture, ScriptsDecodeIntoScriptTypesThroughTheRedirection) {
    const Value result = domain->RunSource(R"(
        local JsonMapper = import "Json.JsonMapper"
        local Hero = import "Fix.Hero"
        local hero = JsonMapper.Decode(Hero, '{"name":"ann","stats":{"hp":7},"ids":[4,5]}')
        assert(hero.name == "ann" and hero.stats.hp == 7 and hero.ids[1] == 5)
        assert(hero.made and hero.tag == "base")           -- constructor ran; missing keys kept
        assert(JsonMapper.Decode(import "int", "42") == 42)
        local ok, e = pcall(JsonMapper.Decode, Hero, '{"stats":{"hp":"x"}}')
        assert(not ok and e.kind == "FormatError" and e.message:find("$.stats.hp", 1, true))
        return JsonMapper.Encode(hero.stats)
    )",
                                           "probe");
    EXPECT_THAT(result.Get<lang::Text>().Str(), HasSubstr(R"("hp":7)"));
}

// Guards the split of work: without the redirection a script type is refused, a host type still decodes.
TEST(JsonMapperScripts, WithoutTheRedirectionOnlyHostTypesDecode) {
    Ref<vm::Domain> d = FixtureDomain(false);
    auto [kind, message] = ErrorOf(*d, R"((import "Json.JsonMapper").Decode(import "Fix.Stats", "{}"))");
    EXPECT_EQ(kind, "ArgumentError");
    EXPECT_THAT(message, HasSubstr("redirection"));
    const Value x = d->RunSource(R"(
        local p = (import "Json.JsonMapper").Decode(import "JsonTest.Point", '{"x":3}')
        return p.x
    )",
                                 "probe");
    EXPECT_EQ(x, Value(3));
    EXPECT_EQ(d->StackDepth(), 0);
}

// Guards the precedence: the mapper's handler, filed first, stays when a later one names the same method.
TEST_F(JsonFixture, TheFirstRedirectionFiledServes) {
    const vm::HostClass* cls = vm::HostReflection::Global().Find(JsonMapper::kFullName);
    ASSERT_TRUE(cls);
    const vm::HostMethodInfo* decode = nullptr;
    for (const vm::HostMethodInfo& m : cls->Methods()) {
        decode = m.name == "Decode" ? &m : decode;
    }
    ASSERT_TRUE(decode);
    EXPECT_FALSE(domain->RegisterRedirection(
        decode, [](vm::Interpreter&, int top, std::vector<lang::ObjectRef>&, const vm::Method&, bool) {
            ADD_FAILURE() << "the later handler ran";
            return top;
        }));
    const Value hp = domain->RunSource(
        R"(return (import "Json.JsonMapper").Decode(import "Fix.Stats", '{"hp":9}').hp)", "probe");
    EXPECT_EQ(hp, Value(9));
}

// Guards the handler's refusals: no type argument, and the argument stack left as it was.
TEST_F(JsonFixture, TheRedirectionRefusesACallWithoutItsTypeArgument) {
    auto [kind, message] = ErrorOf(*domain, R"((import "Json.JsonMapper").Decode(nil, "{}"))");
    EXPECT_EQ(kind, "ArgumentNullError");
    EXPECT_THAT(message, HasSubstr("Json.JsonMapper.Decode"));
    EXPECT_THROW(RegisterRedirections(nullptr), lang::ArgumentNullError);
}

}  // namespace
}  // namespace gh::json::test
