// Host reflection: registered members reached from scripts, overload resolution, identity, listing.
#include <gmock/gmock.h>

#include <mutex>

#include "platform/vm/Errors.hpp"
#include "tests/platform/vm/VmFixture.hpp"

namespace gh::vm::test {
namespace {

using lang::Text;
using lang::Value;

using HostReflectionTest = DomainFixture;

// Test.Callbacks: a delegate-typed field that scripts assign and the host invokes.
struct Callbacks : lang::Object {
    lang::Delegate<void()> onDone;
    void Fire() { onDone.Invoke(); }
};

void RegisterCallbacks() {
    static std::once_flag once;
    std::call_once(once, [] {
        HostReflection::Global()
            .Register<Callbacks>("Test.Callbacks")
            .Constructor<>()
            .Field("onDone", &Callbacks::onDone)
            .Method("Fire", &Callbacks::Fire);
    });
}

// Guards constructors, instance and static members, fields, properties and static fields from scripts.
TEST_F(HostReflectionTest, ScriptsReachRegisteredMembers) {
    struct Case {
        const char* source;
        Value expected;
    };
    const Case cases[] = {
        {"local C = import('Test.Counter'); local c = C(5); return c:Add(2)", std::int32_t{7}},
        {"local c = import('Test.Counter')(); c:Add(4); return c.value", std::int32_t{4}},
        {"local c = import('Test.Counter')(1); c.Value = 9; return c.Value", std::int32_t{9}},
        {"local c = import('Test.Counter')(1); c.value = 3; return c:Add(0)", std::int32_t{3}},
        {"return import('Test.Counter').Limit", std::int32_t{10}},
        {"local C = import('Test.Counter'); C.Limit = 12; local v = C.Limit; C.Limit = 10; return v",
         std::int32_t{12}},
        {"return import('Test.Counter').Twice(21)",
         std::int32_t{42}},  // Lua integers come back as int when they fit
        {"return import('Test.Counter').NameOf(import('Game.Hero'))", Text("Game.Hero")},
        {"return import('Test.Counter').NameOf(import('Test.Counter'))", Text("Test.Counter")},
        {"return import('Test.SpecialCounter')():Add(3)", std::int32_t{3}},
        {"return tostring(import('Test.Counter'))", Text("Test.Counter")},
        // An object without its own ToString shows its registered name, not the C++ one.
        {"return tostring(import('Test.Counter')())", Text("Test.Counter")},
        {"return tostring(import('Test.SpecialCounter')())", Text("Test.SpecialCounter")},
        {"return import('Test.Counter')().Missing", Value()},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(domain->RunSource(c.source, "probe"), c.expected) << c.source;
    }
}

// Guards the overload rule: the first registered overload whose parameters accept the arguments.
TEST_F(HostReflectionTest, OverloadsResolveByRuntimeTypesInRegistrationOrder) {
    struct Case {
        const char* arg;
        const char* expected;
    };
    const Case cases[] = {
        {"5", "int:5"},
        {"'x'", "string:x"},
        {"2.5", "object"},      // not an integer: the int overload does not accept it
        {"1 << 40", "object"},  // out of int range
        {"import('Test.Counter')()", "object"},
    };
    for (const Case& c : cases) {
        std::string src = std::string("return import('Test.Counter')():Describe(") + c.arg + ")";
        EXPECT_EQ(domain->RunSource(src, "probe"), Value(Text(c.expected))) << c.arg;
    }
    EXPECT_THROW(domain->RunSource("return import('Test.Counter')():Add('x')", "probe"), lang::ArgumentError);
    EXPECT_THROW(domain->RunSource("return import('Test.Counter')(1, 2)", "probe"), lang::ArgumentError);
    EXPECT_THROW(domain->RunSource("local c = import('Test.Counter')(); return c.Add(1)", "probe"),
                 lang::NullReferenceError);
    EXPECT_THROW(domain->RunSource("import('Test.Counter')().Value2 = 1", "probe"),
                 lang::InvalidOperationError);
}

// Guards that calling a missing host member names the type and the member, while a read of it stays nil
// and a nil called by other means keeps Lua's own message.
TEST_F(HostReflectionTest, CallOfMissingMemberNamesTypeAndMember) {
    const std::string told = "Failed to call 'Test.Counter.NoSuch': 'Test.Counter' has no member 'NoSuch'.";
    struct Case {
        const char* source;
        std::string message;
    };
    const Case cases[] = {
        {"import('Test.Counter').NoSuch()", "probe:1: " + told},
        {"local c = import('Test.Counter')()\nc:NoSuch(1)", "probe:2: " + told},
        {"local c = import('Test.Counter')()\nreturn c.NoSuch(c)", "probe:2: " + told},
        {"local f = import('Test.Counter').NoSuch\nf()", "probe:2: attempt to call a nil value (local 'f')"},
        {"local t = {}\nlocal x = import('Test.Counter').NoSuch\nt.NoSuch()",
         "probe:3: attempt to call a nil value (field 'NoSuch')"},
    };
    for (const Case& c : cases) {
        try {
            domain->RunSource(c.source, "probe");
            ADD_FAILURE() << "ran: " << c.source;
        } catch (const vm::ScriptError& e) {
            EXPECT_EQ(std::string(e.what()), c.message) << c.source;
        }
    }
}

// Guards identity: one host object is one userdata, and round-trips to the same object.
TEST_F(HostReflectionTest, HostObjectsKeepIdentity) {
    Value same = domain->RunSource(R"(
        local C = import('Test.Counter')
        return rawequal(C.Shared(), C.Shared()))",
                                   "probe");
    EXPECT_EQ(same, Value(true));
    Value back = domain->RunSource("return import('Test.Counter').Shared()", "probe");
    EXPECT_EQ(back.GetObject<Counter>(), Counter::Shared());
    std::vector<Value> args = {Value(Counter::Shared())};
    EXPECT_EQ(domain->Invoke("Starter.Entry", "Echo", {}, args).GetObject<Counter>(), Counter::Shared());
}

// Guards the listing that the component redirections walk: public methods with generic counts.
TEST_F(HostReflectionTest, ClassesListMethodsWithGenericCounts) {
    RegisterTestClasses();
    const HostClass* c = HostReflection::Global().Find("Test.Counter");
    ASSERT_TRUE(c);
    int describes = 0;
    int generic = -1;
    for (const HostMethodInfo& m : c->Methods()) {
        describes += m.name == "Describe";
        if (m.name == "NameOf") {
            generic = m.genericParameterCount;
        }
    }
    EXPECT_EQ(describes, 3);
    EXPECT_EQ(generic, 1);
    EXPECT_EQ(HostReflection::Global().Find(typeid(SpecialCounter))->FullName(), "Test.SpecialCounter");
    EXPECT_EQ(HostReflection::Global().ClassOf(SpecialCounter())->FullName(), "Test.SpecialCounter");
    EXPECT_THROW(HostReflection::Global().Register<Counter>("Test.Counter"), lang::InvalidOperationError);
    auto add = Type("Test.Counter")->GetMethod("Add", 1);
    ASSERT_TRUE(add);
    EXPECT_TRUE(add->IsHostMethod());
    EXPECT_EQ(add->ParameterTypes(), std::vector<Ref<DomainType>>{Type("int")});
}

// Guards delegate-typed fields: a script function assigned becomes the delegate the host invokes, and
// the field reads back as that delegate, which another such field takes as it is.
TEST_F(HostReflectionTest, DelegateFieldCarriesAScriptFunction) {
    RegisterCallbacks();
    Value calls = domain->RunSource(R"(
        local C = import('Test.Callbacks')
        local a, b = C(), C()
        local calls = 0
        assert(a.onDone == nil)
        a.onDone = function() calls = calls + 1 end
        a:Fire()
        assert(a.onDone ~= nil)
        b.onDone = a.onDone
        b:Fire()
        a.onDone = nil
        assert(a.onDone == nil)
        assert(not pcall(a.Fire, a), 'the null delegate is not called')
        return calls)",
                                    "probe");
    EXPECT_EQ(calls, Value(std::int32_t{2}));
}

}  // namespace
}  // namespace gh::vm::test
