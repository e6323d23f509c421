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

namespace gh::vm::test {
namespace {

// A wrapper as the bridges make them: it refers to its script object and domain without holding either.
class LinkedWrapper : public Counter, public IWrapper {
  public:
    LinkedWrapper(const Ref<Domain>& d, const Ref<ScriptObject>& o) : domain(d), instance(o) { ++live; }
    ~LinkedWrapper() override { --live; }
    Ref<ScriptObject> ILInstance() const override { return instance.Get(); }
    std::weak_ptr<Domain> domain;
    ScriptObjectLink instance;
    static int live;
};
int LinkedWrapper::live = 0;

class LinkedAdaptor : public Adaptor {
  public:
    std::string BaseTypeName() const override { return "Test.Counter"; }
    std::string WrapperTypeName() const override { return "Test.LinkedWrapper"; }
    lang::ObjectRef CreateWrapper(const Ref<Domain>& d, const Ref<ScriptObject>& o) override {
        return std::make_shared<LinkedWrapper>(d, o);
    }
};

Ref<Domain> WrappingDomain() {
    RegisterTestClasses();
    Ref<Domain> d = Domain::Create();
    d->RegisterAdaptor(std::make_shared<LinkedAdaptor>());
    d->RunSource(R"(
        local Mine = class("Game.Mine", "Test.Counter") {}
        function Mine:Bump() self:Add(1); return self.Value end
        Mine.static.Make = function(n)
            local kept = {}
            for i = 1, n do kept[i] = Mine() end
            return kept[n]
        end)",
                 "Mine.dll");
    return d;
}

// Guards the wrapper's lifetime: the state keeps it while a script holds its object (its host state
// survives), host code holding it keeps the object, and unreachable pairs are collected together.
TEST(WrapperLifetime, WrapperAndScriptObjectDieTogether) {
    LinkedWrapper::live = 0;
    Ref<Domain> d = WrappingDomain();
    EXPECT_EQ(
        d->RunSource("keep = import('Game.Mine')(); keep:Bump(); collectgarbage(); return keep:Bump()", "p"),
        Value(std::int32_t{2}))
        << "a script holding the object keeps its wrapper's state";
    {
        // The handle made with the wrapper has gone; the link finds the object through a new one.
        auto kept = d->RunSource("return keep", "p").GetObject<ScriptObject>();
        lang::ObjectRef host = kept->HostObject();
        auto* w = dynamic_cast<LinkedWrapper*>(host.get());
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->instance.Peek(), nullptr)
            << "the link's own handle has gone: nothing to read without a count";
        EXPECT_EQ(w->ILInstance(), kept);
        EXPECT_EQ(w->instance.Peek(), kept.get()) << "then it reads the handle that Get found";
        EXPECT_TRUE(w->domain.lock());
    }
    d->RunSource("import('Game.Mine').Make(200); collectgarbage(); collectgarbage()", "p");
    EXPECT_EQ(LinkedWrapper::live, 1) << "only the object a script still holds keeps its wrapper";

    lang::ObjectRef held;
    {
        Ref<ScriptObject> so = d->Instantiate("Game.Mine");
        held = so->HostObject();
    }
    d->RunSource("collectgarbage(); collectgarbage()", "p");
    auto* wrapper = dynamic_cast<LinkedWrapper*>(held.get());
    ASSERT_NE(wrapper, nullptr);
    Ref<ScriptObject> back = wrapper->ILInstance();
    ASSERT_TRUE(back) << "host code holding the wrapper keeps its script object";
    EXPECT_EQ(d->Invoke("Game.Mine", "Bump", Value(back), {}), Value(std::int32_t{1}));
    EXPECT_EQ(back->HostObject(), held) << "the same wrapper, however often it is asked for";
    back.reset();
    held.reset();
    d->RunSource("keep = nil; collectgarbage(); collectgarbage()", "p");
    EXPECT_EQ(LinkedWrapper::live, 0);
    EXPECT_EQ(d->StackDepth(), 0);
}

// Guards the domain's release: wrapped objects that only its own state holds do not keep it alive, and
// their wrappers go with the state.
TEST(WrapperLifetime, WrappedObjectsDoNotKeepADroppedDomain) {
    LinkedWrapper::live = 0;
    std::weak_ptr<Domain> weak;
    {
        Ref<Domain> d = WrappingDomain();
        weak = d;
        d->RunSource("keep = import('Game.Mine').Make(50)", "p");
        EXPECT_EQ(d->RunSource("return keep:Bump()", "p"), Value(std::int32_t{1}));
    }
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(LinkedWrapper::live, 0);
}

// Guards the road into scripts: a wrapper that host code hands to a script arrives as its script object.
TEST(WrapperLifetime, WrapperReachesScriptsAsItsScriptObject) {
    Ref<Domain> d = WrappingDomain();
    Ref<ScriptObject> so = d->Instantiate("Game.Mine");
    d->RunSource(R"(
        local Probe = class "Game.Probe" {}
        Probe.static.Same = sig({ "object", "object" }, "bool", function(a, b) return rawequal(a, b) end))",
                 "p");
    std::vector<Value> pair = {Value(so->HostObject()), Value(so)};
    EXPECT_EQ(d->Invoke("Game.Probe", "Same", {}, pair), Value(true));
}

}  // namespace
}  // namespace gh::vm::test
