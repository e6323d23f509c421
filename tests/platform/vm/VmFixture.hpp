// Shared test support: fixture assemblies compiled to binary chunks, a domain fixture that checks the Lua
// stack balance after every test, and small host classes registered once for the tests.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/vm/Assembly.hpp"
#include "platform/vm/Domain.hpp"
#include "platform/vm/HostReflection.hpp"

struct lua_State;

namespace gh::vm::test {

std::string ReadFixture(const std::string& file);
// The fixture compiled as a binary chunk named `chunkName`.
lang::Bytes CompileFixture(const std::string& file, const std::string& chunkName);
// A domain with the fixture loaded from its binary image.
Ref<Domain> LoadFixture(const std::string& file = "game.lua", const std::string& chunkName = "Game.dll");

// The domain's Lua state, for tests that reach below the domain (its allocator). The one place that knows
// where the domain keeps it.
lua_State* LuaStateOf(Domain& d);

// Test.Counter: constructors, overloads, fields, properties, statics, a generic static method.
class Counter : public lang::Object {
  public:
    Counter() = default;
    explicit Counter(std::int32_t start) : value(start) {}
    std::int32_t Add(std::int32_t n) { return value += n; }
    std::int32_t AddTenfold(std::int32_t n) { return value += 10 * n; }  // not registered
    lang::Text DescribeInt(std::int32_t n) const { return lang::Text("int:" + std::to_string(n)); }
    lang::Text DescribeText(lang::Text s) const { return lang::Text("string:" + s.Str()); }
    lang::Text DescribeObject(lang::Value) const { return lang::Text("object"); }
    std::int32_t Value() const { return value; }
    void SetValue(std::int32_t v) { value = v; }
    static void Throw(lang::Text message) { throw lang::KeyNotFoundError(message.Str()); }
    static Ref<Counter> Shared();
    static std::int64_t Twice(std::int64_t v) { return 2 * v; }
    static std::int32_t ValueOf(Ref<Counter> c) { return c ? c->value : -1; }

    std::int32_t value = 0;
    static std::int32_t limit;
};

// Test.SpecialCounter: a registered subclass.
class SpecialCounter : public Counter {};

// Drops the domain it holds when a script calls Test.Holder.Drop().
struct Holder : lang::Object {
    static Ref<Domain> held;
    static void Drop() { held.reset(); }
};

// Test.Events: host methods that take delegates from scripts, and hand delegates to them.
struct Events : lang::Object {
    static std::vector<lang::Delegate<void(lang::Text)>> listeners;
    static lang::MulticastDelegate lowMemory;
    static std::string calls;  // what the members of Scored's delegate heard, in order
    static void Listen(lang::Delegate<void(lang::Text)> d) { listeners.push_back(std::move(d)); }
    static std::int32_t Apply(lang::Delegate<std::int32_t(std::int32_t)> f, std::int32_t x) {
        return f.Invoke(x);
    }
    // Two members noting their calls: the first refuses the text "missing" (KeyNotFoundError), the second
    // returns n * 10 + the text's length.
    static lang::Delegate<std::int32_t(std::int32_t, lang::Text)> Scored();
    // The listeners combined, in the order they were added; null when there are none.
    static lang::Delegate<void(lang::Text)> Heard();
};

// Registers Test.Counter, Test.SpecialCounter, Test.Holder and Test.Events once.
void RegisterTestClasses();

class DomainFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        RegisterTestClasses();
        domain = LoadFixture();
    }
    void TearDown() override {
        if (domain) {
            EXPECT_EQ(domain->StackDepth(), 0) << "Lua stack left unbalanced";
        }
    }
    Ref<DomainType> Type(const std::string& name) {
        Ref<DomainType> t = domain->FindType(name);
        EXPECT_TRUE(t) << name;
        return t;
    }
    Ref<Domain> domain;
};

}  // namespace gh::vm::test
