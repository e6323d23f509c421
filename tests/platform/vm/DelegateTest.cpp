// Script functions as host delegates: registered shapes, convertors, identity, and the error for a shape
// that is not registered.
#include <gmock/gmock.h>

#include "platform/vm/Binding.hpp"
#include "platform/vm/Errors.hpp"

#include "tests/platform/vm/VmFixture.hpp"

namespace gh::vm::test {
namespace {

using lang::Text;
using lang::TypeDesc;
using lang::Value;
using ::testing::HasSubstr;

class DelegateTest : public DomainFixture {
  protected:
    void SetUp() override {
        DomainFixture::SetUp();
        Events::listeners.clear();
        Events::lowMemory = nullptr;
        Events::calls.clear();
    }
    void TearDown() override {
        Events::listeners.clear();  // they hold the domain
        Events::lowMemory = nullptr;
        DomainFixture::TearDown();
    }
};

// Guards the error for an unregistered shape: it names the shape, and nothing is converted.
TEST_F(DelegateTest, UnregisteredShapeIsAClearError) {
    try {
        domain->RunSource("import('Test.Events').Listen(function(s) end)", "probe");
        FAIL() << "converted without a registered shape";
    } catch (const lang::InvalidOperationError& e) {
        EXPECT_THAT(e.what(), HasSubstr("'void(string)' is not registered"));
    }
    EXPECT_TRUE(Events::listeners.empty());
}

// Guards conversion through a registered shape, argument and result passing, and identity.
TEST_F(DelegateTest, RegisteredShapesConvertAndKeepIdentity) {
    domain->Delegates().RegisterMethodDelegate({TypeDesc::Named("string")});
    domain->Delegates().RegisterFunctionDelegate({TypeDesc::Named("int")}, TypeDesc::Named("int"));
    Value r = domain->RunSource(R"(
        local E = import('Test.Events')
        seen = {}
        local f = function(s) seen[#seen + 1] = s end
        E.Listen(f)
        E.Listen(f)
        E.Listen(function(s) end)
        return E.Apply(function(x) return x * 3 end, 14))",
                                "probe");
    EXPECT_EQ(r, Value(std::int32_t{42}));
    ASSERT_EQ(Events::listeners.size(), 3u);
    EXPECT_EQ(Events::listeners[0], Events::listeners[1]) << "one function on one target: equal delegates";
    EXPECT_FALSE(Events::listeners[0] == Events::listeners[2]);
    Events::listeners[0].Invoke(Text("hi"));
    EXPECT_EQ(domain->RunSource("return seen[1]", "probe"), Value(Text("hi")));
}

// Guards convertors: accepted before the shape they wrap, and the argument-less action needs no shape.
TEST_F(DelegateTest, ConvertorsWrapTheGenericDelegate) {
    int converted = 0;
    auto convertor = [&](const lang::MulticastDelegate& act) {
        ++converted;
        return act;
    };
    auto& reg = domain->Delegates();
    reg.RegisterDelegateConvertor("Test.LowMemoryCallback", lang::Delegate<void()>::GetShape(), convertor);
    reg.RegisterDelegateConvertor("Test.Provider", lang::Delegate<Text(std::int32_t)>::GetShape(), convertor);
    reg.RegisterFunctionDelegate({TypeDesc::Named("int")}, TypeDesc::Named("string"));
    using K = DelegateRegistry::Kind;
    ASSERT_EQ(reg.Entries().size(), 3u);
    EXPECT_EQ(reg.Entries()[0].kind, K::Convertor);
    EXPECT_EQ(reg.Entries()[2].kind, K::FunctionDelegate);
    EXPECT_EQ(reg.Count(K::Convertor), 2u);
    domain->RunSource("import('Test.Events').OnLowMemory(function() low = true end)", "probe");
    EXPECT_EQ(converted, 1);
    ASSERT_FALSE(Events::lowMemory.IsNull());
    Events::lowMemory.Invoke({});
    EXPECT_EQ(domain->RunSource("return low", "probe"), Value(true));
    EXPECT_THROW(domain->RunSource("import('Test.Events').OnLowMemory(42)", "probe"), lang::ArgumentError);
}

// Guards identity through convertors: two conversions of one script function for one target compare
// equal and the second removes the first from a list, whether the convertor made its delegate with the
// function's identity or with one of its own.
TEST_F(DelegateTest, ConvertedDelegatesKeepTheFunctionsIdentity) {
    const lang::ShapeRef action = lang::Delegate<void()>::GetShape();
    auto forward = [](const lang::MulticastDelegate& act) {
        return [act](std::span<const Value>) {
            lang::Delegate<void()>::From(act).Invoke();
            return Value();
        };
    };
    struct Case {
        const char* what;
        DelegateConvertor convertor;
    };
    const Case cases[] = {
        {"made with the function's identity",
         [&](const lang::MulticastDelegate& act) {
             return lang::MulticastDelegate::CreateWithIdentityOf(action, act, forward(act));
         }},
        {"made with an identity of its own",
         [&](const lang::MulticastDelegate& act) {
             return lang::Delegate<void()>([act] { lang::Delegate<void()>::From(act).Invoke(); }).Erased();
         }},
    };
    for (const Case& c : cases) {
        Ref<Domain> d = LoadFixture();
        d->Delegates().RegisterDelegateConvertor("Test.LowMemoryCallback", action, c.convertor);
        d->RunSource("f = function() calls = (calls or 0) + 1 end", "probe");
        d->RunSource("import('Test.Events').OnLowMemory(f)", "probe");
        const lang::MulticastDelegate first = Events::lowMemory;
        d->RunSource("import('Test.Events').OnLowMemory(f)", "probe");
        const lang::MulticastDelegate second = Events::lowMemory;
        d->RunSource("import('Test.Events').OnLowMemory(function() end)", "probe");
        const lang::MulticastDelegate other = Events::lowMemory;
        EXPECT_TRUE(first == second) << c.what;
        EXPECT_FALSE(first == other) << c.what << ": another function";
        EXPECT_TRUE(lang::MulticastDelegate::Remove(first, second).IsNull()) << c.what;
        const lang::MulticastDelegate list = lang::MulticastDelegate::Combine(first, other);
        EXPECT_TRUE(lang::MulticastDelegate::Remove(list, second) == other) << c.what;
        second.Invoke({});
        EXPECT_EQ(d->RunSource("return calls", "probe"), Value(std::int32_t{1})) << c.what;
        Events::lowMemory = nullptr;
        EXPECT_EQ(d->StackDepth(), 0) << c.what;
    }
}

// Guards that a script error inside a delegate reaches the delegate's host caller.
TEST_F(DelegateTest, ScriptErrorsLeaveThroughTheDelegate) {
    domain->Delegates().RegisterMethodDelegate({TypeDesc::Named("string")});
    domain->RunSource("import('Test.Events').Listen(function(s) error('bad ' .. s) end)", "probe");
    ASSERT_EQ(Events::listeners.size(), 1u);
    EXPECT_THROW(Events::listeners[0].Invoke(Text("x")), ScriptError);
}

// Guards calls back into the domain from a host function that a coroutine called: the call-back runs,
// and a yield inside it (across the host call) fails as a script error instead of corrupting the state.
TEST_F(DomainFixture, CoroutineCallsBackThroughTheHostAndCannotYieldAcrossIt) {
    domain->Delegates().RegisterFunctionDelegate({TypeDesc::Named("int")}, TypeDesc::Named("int"));
    domain->RunSource("function Twice(x) return 2 * x end", "setup");
    Value r = domain->RunSource(R"(
        local E = import('Test.Events')
        local steps = coroutine.wrap(function()
            coroutine.yield(E.Apply(function(x) return Twice(x) + 1 end, 20))
            local ok, err = pcall(E.Apply, function(x) coroutine.yield(x) return 0 end, 5)
            coroutine.yield(tostring(ok) .. " " .. tostring(err))
            return E.Apply(function(x) return x end, 7)
        end)
        local first, second, third = steps(), steps(), steps()
        return first .. "|" .. second .. "|" .. third)",
                                "Co.dll");
    std::string text = r.Get<lang::Text>().Str();
    EXPECT_EQ(text.substr(0, 3), "41|") << text;
    EXPECT_NE(text.find("false"), std::string::npos) << text;
    EXPECT_NE(text.find("yield"), std::string::npos) << text;
    EXPECT_EQ(text.substr(text.size() - 2), "|7") << text;
    // Uncaught, the refused yield reaches the host as a script error; the domain stays usable.
    EXPECT_THROW(domain->RunSource(R"(
        local E = import('Test.Events')
        coroutine.wrap(function() E.Apply(function(x) coroutine.yield(x) end, 1) end)())",
                                   "Co.dll"),
                 ScriptError);
    EXPECT_EQ(domain->RunSource("return Twice(4)", "probe"), Value(std::int32_t{8}));
}

}  // namespace
}  // namespace gh::vm::test

namespace gh::vm::test {
namespace {

// Guards the shape names of declarations: the parameter list is the last top-level group, so a result that
// is itself a shape parses, and names that are no shape give null.
TEST(ShapeNames, ParseTakesTheLastTopLevelGroupAsTheParameters) {
    for (const char* name : {"void()", "void(string, int)", "void()(Tasks.Task)", "int(void(int), bool)"}) {
        lang::ShapeRef shape = ParseShape(name);
        ASSERT_TRUE(shape) << name;
        EXPECT_EQ(shape->ToString(), name);
    }
    EXPECT_EQ(ParseShape("void()(Tasks.Task)")->Parameters().size(), 1u);
    for (const char* name : {"int", "(int)", "void(int", "void)"}) {
        EXPECT_FALSE(ParseShape(name)) << name;
    }
}

// The result of `script` in `d` as text ("error <kind>: <message>" for a host error), then what the
// members of Events::Scored's delegate heard.
std::string Outcome(Domain& d, const std::string& script) {
    std::string result;
    try {
        const Value v = d.RunSource("local E = import('Test.Events'); " + script, "probe");
        result = v.IsNull() ? "nil" : v.Get<Text>().Str();
    } catch (const lang::Error& e) {
        result = std::string("error ") + e.KindName() + ": " + e.what();
    }
    result += " |" + Events::calls;
    Events::calls.clear();
    return result;
}

// Guards host delegates in scripts: called as functions or through Invoke, with the arguments converted
// to the shape's types; the members run in order and the last one's result comes back; a member's error
// stops the rest; misfits raise a method call's ArgumentError texts, naming the shape, and call nothing;
// a null delegate is nil. The shape's bound invocation gives the same outcomes.
TEST_F(DelegateTest, HostDelegatesAreCallableFromScripts) {
    const struct {
        const char* script;
        const char* expected;
    } cases[] = {
        {"return tostring(E.Scored()(2, 'abc'))", "23 | first 2 abc second 2 abc"},
        {"local d = E.Scored(); return tostring(d:Invoke(4, ''))", "40 | first 4  second 4 "},
        {"return tostring(E.Scored()(1.0, 'x'))", "11 | first 1 x second 1 x"},
        {"E.Scored()(1, 'missing')",
         "error KeyNotFoundError: Failed to find 'missing': it is no key. | first 1 missing"},
        {"E.Scored()(1)",
         "error ArgumentError: Failed to call 'int(int, string)': no overload takes these 1 arguments. |"},
        {"E.Scored()('x', 'y')",
         "error ArgumentError: Failed to convert an argument of 'int(int, string)': expected an integer, got "
         "string. |"},
        {"E.Scored()(2^40, 'y')",
         "error ArgumentError: Failed to convert an argument of 'int(int, string)': 1099511627776 is outside "
         "the range of int. |"},
        {"local d = E.Scored(); d.Invoke(1, 'x')",
         "error NullReferenceError: Failed to call 'Invoke': the delegate is missing (call it with ':'). |"},
        {"return tostring(E.Heard())", "nil |"},
        {"E.Listen(function(s) seen = 'a' .. s end); E.Listen(function(s) seen = seen .. 'b' .. s end); "
         "local d = E.Heard(); return select('#', d('!')) .. seen .. tostring(d == E.Heard())",
         "0a!b!true |"},
    };
    Ref<Domain> bound = LoadFixture();
    bound->RegisterBindingGroup(BindDelegate<std::int32_t(std::int32_t, Text)>());
    for (Domain* d : {domain.get(), bound.get()}) {
        d->Delegates().RegisterMethodDelegate({TypeDesc::Named("string")});
        for (const auto& c : cases) {
            EXPECT_EQ(Outcome(*d, c.script), c.expected) << (d == bound.get() ? "bound: " : "") << c.script;
        }
        Events::listeners.clear();
        EXPECT_EQ(d->StackDepth(), 0);
        d->Close();  // the listeners' delegate that the script holds holds the domain
    }
}

// A stand-in invocation of int(int, string) delegates, so a test sees which path served a call.
int StandInInvoke(lua_State* L, const lang::MulticastDelegate&) {
    lua_pushinteger(L, 99);
    return 1;
}

// Guards the groups of delegate shapes: a shape's bound invocation serves its delegates only, the first
// one registered wins, and a group that names no shape or holds more than its invocation is refused.
TEST_F(DelegateTest, ShapeGroupsServeTheirShapeOnly) {
    BindingGroup standIn;
    standIn.typeName = "int(int, string)";
    standIn.invoke = &StandInInvoke;
    domain->RegisterBindingGroup(standIn);
    domain->RegisterBindingGroup(BindDelegate<std::int32_t(std::int32_t, Text)>());
    domain->Delegates().RegisterMethodDelegate({TypeDesc::Named("string")});
    EXPECT_EQ(Outcome(*domain, "return tostring(E.Scored()(2, 'abc'))"), "99 |");
    EXPECT_EQ(Outcome(*domain, "E.Listen(function(s) seen = s end); E.Heard()('x'); return seen"), "x |")
        << "another shape keeps its own invocation";
    std::vector<BindingGroup> refused(3, standIn);
    refused[0].typeName = "Test.Counter";
    refused[1].fields.push_back(BindStaticField<&Counter::limit>("Limit"));
    refused[2].typeName = "int(int";
    for (const BindingGroup& g : refused) {
        EXPECT_THROW(domain->RegisterBindingGroup(g), lang::ArgumentError) << g.typeName;
    }
    domain->Close();  // the listeners' delegate that the script held holds the domain
}

}  // namespace
}  // namespace gh::vm::test
