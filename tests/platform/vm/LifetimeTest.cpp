// Domain lifetime: kept alive by its objects and by calls in progress, closed only after the outermost
// call, statics per domain.
#include <gmock/gmock.h>

#include "tests/platform/vm/VmFixture.hpp"

namespace gh::vm::test {
namespace {

using lang::Value;

// Guards that a script object keeps its domain usable after the host dropped the domain.
TEST(DomainLifetime, ScriptObjectKeepsDomainAlive) {
    RegisterTestClasses();
    std::weak_ptr<Domain> weak;
    Ref<ScriptObject> hero;
    {
        Ref<Domain> d = LoadFixture();
        weak = d;
        hero = d->Instantiate("Game.Hero", std::vector<Value>{std::int32_t{10}});
    }
    ASSERT_FALSE(weak.expired());
    std::vector<Value> one = {std::int32_t{1}};
    EXPECT_EQ(hero->GetDomain()->Invoke("Game.Hero", "Hit", Value(hero), one), Value(std::int32_t{8}));
    hero.reset();
    EXPECT_TRUE(weak.expired()) << "the last script object released the domain";
}

// Guards disposal from inside the domain's own call: the state closes after the outermost call returns.
TEST(DomainLifetime, DisposedFromInsideItsOwnCall) {
    RegisterTestClasses();
    Holder::held = LoadFixture();
    std::weak_ptr<Domain> weak = Holder::held;
    Domain* raw = Holder::held.get();
    Value r = raw->RunSource(R"(
        import('Test.Holder').Drop()
        local t = {}
        for i = 1, 1000 do t[i] = { i } end
        collectgarbage()
        return #t)",
                             "probe");
    EXPECT_EQ(r, Value(std::int32_t{1000}));
    EXPECT_TRUE(weak.expired());
}

// Guards that two domains of one assembly keep separate statics and separate types.
TEST(DomainLifetime, TwoDomainsOfOneAssemblyAreSeparate) {
    RegisterTestClasses();
    Ref<Domain> a = LoadFixture();
    Ref<Domain> b = LoadFixture();
    a->Invoke("Starter.Entry", "Enter", {}, {});
    a->Invoke("Starter.Entry", "Enter", {}, {});
    b->Invoke("Starter.Entry", "Enter", {}, {});
    EXPECT_EQ(a->RunSource("return import('Starter.Entry').entered", "p"), Value(std::int32_t{2}));
    EXPECT_EQ(b->RunSource("return import('Starter.Entry').entered", "p"), Value(std::int32_t{1}));
    EXPECT_NE(a->FindType("Game.Hero"), b->FindType("Game.Hero"));
    EXPECT_NE(a->FindType("Test.Counter"), b->FindType("Test.Counter"));
    auto hero = a->Instantiate("Game.Hero");
    EXPECT_THROW(b->Invoke(a->FindType("Game.Hero")->GetMethod("Hit", 1), Value(hero), std::vector<Value>{1}),
                 lang::InvalidOperationError);
}

// Guards the explicit close path: it breaks a wrapper cycle, and the domain refuses calls afterwards.
TEST(DomainLifetime, CloseBreaksCycles) {
    RegisterTestClasses();
    std::weak_ptr<Domain> weak;
    {
        Ref<Domain> d = LoadFixture();
        weak = d;
        auto hero = d->Instantiate("Game.Hero");
        hero->SetHostObject(hero);  // a cycle: the object holds itself
        d->Close();
        EXPECT_THROW(d->Invoke("Starter.Entry", "Enter", {}, {}), lang::InvalidOperationError);
    }
    EXPECT_TRUE(weak.expired());
}

}  // namespace
}  // namespace gh::vm::test
