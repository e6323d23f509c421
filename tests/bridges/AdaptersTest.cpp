// Script objects standing in for host interfaces: script iterators on routines through the stepping
// wrapper, script asynchronous state machines through the builder, the adaptor registration, and the
// lifecycle proxy filled by scripts. Scripts come from fixtures/adapters.lua; the engine is a
// deterministic player.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bridges/AdaptorRegister.hpp"
#include "bridges/BridgesRegistration.hpp"
#include "bridges/GameAdapters.hpp"
#include "bridges/HostRedirectionRegister.hpp"
#include "bridges/LifecycleProxy.hpp"
#include "host/VmInitializer.hpp"
#include "platform/engine/Routine.hpp"
#include "platform/lang/Task.hpp"
#include "platform/vm/Assembly.hpp"
#include "platform/vm/Errors.hpp"
#include "platform/vm/HostReflection.hpp"
#include "tests/bridges/Fixtures.hpp"
#include "tests/support/EngineFixture.hpp"
#include "tests/support/SignedImage.hpp"

namespace gh::bridges::test {
namespace {

using engine::SceneObject;
using lang::Ref;
using lang::Text;
using lang::Value;
using Stepper = StepperAdapter::Adaptor;
using Machine = AsyncMachineInheritanceAdaptor::AsyncMachineAdaptor;

// Test.Work.Later(): a worker task that ends a little later.
struct Work : lang::Object {
    static Ref<lang::Task<void>> Later() {
        return lang::Task<void>::Run([] { std::this_thread::sleep_for(std::chrono::milliseconds(5)); });
    }
};

void RegisterTypes() {
    static std::once_flag once;
    std::call_once(once, [] {
        RegisterBridgeTypes();
        vm::HostReflection::Global().Register<Work>("Test.Work").Method("Later", &Work::Later);
    });
}

// A player with one scene object "Holder" carrying a proxy (a host component to start routines on), and
// a domain over the fixture with the component redirections and the adaptors.
class AdaptersTest : public engine::testkit::EngineFixture {
  protected:
    void SetUp() override {
        RegisterTypes();
        AddScene(0, "Main", [] { SceneObject::Create(Text("Holder"))->AddComponent<LifecycleProxy>(); });
        StartPlayer();
        domain = vm::Domain::Create();
        domain->Delegates().RegisterMethodDelegate({lang::TypeDesc::Named("bool")});
        domain->LoadChunk(CompiledFixture("adapters.lua", "Adapters.dll"), "Adapters.dll");
        std::make_shared<HostRedirectionRegister>()->Register(domain);
        AdaptorRegister().Register(domain);
    }
    void TearDown() override {
        if (domain) {
            EXPECT_EQ(domain->StackDepth(), 0) << "Lua stack left unbalanced";
        }
    }

    std::string Notes() { return domain->Invoke("Game.Notes", "Take", {}, {}).Get<Text>().Str(); }
    static Ref<LifecycleProxy> Runner() {
        return SceneObject::Find("Holder")->GetComponent<LifecycleProxy>();
    }
    // The wrapper the domain made for a new object of `type`.
    template <class W>
    Ref<W> WrapperOf(const char* type, std::vector<Value> args = {}) {
        return std::dynamic_pointer_cast<W>(domain->Instantiate(type, args)->HostObject());
    }
    Value Run(const std::string& source) { return domain->RunSource(source, "probe"); }

    Ref<vm::Domain> domain;
};

// Guards the stepping wrapper on a routine: a script iterator naming only the generic iterator runs one
// step a frame to its end; its text is its type's.
TEST_F(AdaptersTest, ScriptIteratorRunsOnARoutine) {
    std::vector<Value> args = {Value(lang::ObjectRef(Runner())), Value(std::int32_t{2})};
    auto routine = domain->Invoke("Game.Count", "Start", {}, args).GetObject<engine::Routine>();
    ASSERT_TRUE(routine);
    EXPECT_EQ(Notes(), "step1") << "the first step runs inside StartRoutine";
    player.RunFrames(3);
    EXPECT_EQ(Notes(), "step2 step3");
    EXPECT_TRUE(routine->IsDone());
    EXPECT_EQ(WrapperOf<Stepper>("Game.Count", {std::int32_t{1}})->ToString(), Text("Game.Count"));
}

// Guards the four lookups: the explicit-interface names serve current value and dispose; a reset found
// only under its explicit name is not tried; a missing MoveNext yields false and is looked up once; wrong
// result kinds raise their errors.
TEST_F(AdaptersTest, SteppingWrapperLooksUpEachOperationOnce) {
    auto explicitOne = WrapperOf<Stepper>("Game.Explicit");
    ASSERT_TRUE(explicitOne);
    EXPECT_EQ(explicitOne->Current(), Value(Text("explicit")));
    explicitOne->Dispose();
    EXPECT_EQ(Notes(), "explicit dispose");
    explicitOne->Reset();
    EXPECT_EQ(explicitOne->ILInstance()->GetField("resets"), Value(std::int32_t{0}));

    auto noMove = WrapperOf<Stepper>("Game.NoMove");
    EXPECT_FALSE(noMove->MoveNext());
    Run("import('Game.NoMove').MoveNext = function() return true end");
    EXPECT_FALSE(noMove->MoveNext()) << "the lookup ran once, whatever it found";
    EXPECT_EQ(noMove->Current(), Value());

    auto odd = WrapperOf<Stepper>("Game.Odd");
    EXPECT_THROW(odd->MoveNext(), lang::NullReferenceError);
    odd->ILInstance()->SetField("result", Value(std::int32_t{1}));
    EXPECT_THROW(odd->MoveNext(), lang::InvalidCastError);
    odd->ILInstance()->SetField("result", Value(true));
    EXPECT_TRUE(odd->MoveNext());

    Stepper bare;
    EXPECT_THROW(bare.MoveNext(), lang::NullReferenceError);
    EXPECT_THROW(bare.MoveNext(), lang::NullReferenceError) << "without a script object every call raises";
    EXPECT_THROW(bare.Current(), lang::NullReferenceError);
}

// Guards the registration: three adaptors, the iterator adaptor refused beside the stepping one.
TEST_F(AdaptersTest, AdaptorRegistrationFilesThreeAndRefusesTheIteratorAdaptor) {
    for (const char* name : {"Engine.Component", "Collections.IEnumerator<object>", "Collections.IEnumerator",
                             "Lang.IDisposable", "Tasks.IAsyncStateMachine"}) {
        EXPECT_TRUE(domain->FindAdaptor(name)) << name;
    }
    EXPECT_THROW(domain->RegisterAdaptor(std::make_shared<IteratorAdapter>()), lang::InvalidOperationError);
    EXPECT_THROW(AdaptorRegister().Register(nullptr), lang::NullReferenceError);
    auto fresh = vm::Domain::Create();
    fresh->RegisterAdaptor(std::make_shared<IteratorAdapter>());
    fresh->RunSource(
        "local I = class('Game.I', 'object', { 'Collections.IEnumerator' }) {}\n"
        "local n = 0\nfunction I:MoveNext() n = n + 1; return n < 2 end\n"
        "function I:get_Current() return n end",
        "probe");
    auto plain =
        std::dynamic_pointer_cast<IteratorAdapter::Adapter>(fresh->Instantiate("Game.I")->HostObject());
    ASSERT_TRUE(plain);
    EXPECT_TRUE(plain->MoveNext());
    EXPECT_EQ(plain->Current(), Value(std::int32_t{1}));
    EXPECT_FALSE(plain->MoveNext());
    plain->Reset();  // no Reset: nothing
}

// Guards the state machine wrapper: a script asynchronous method awaits a worker task and resumes in a later
// frame on the main thread; a machine without SetStateMachine still steps and fails only that call.
TEST_F(AdaptersTest, ScriptAsynchronousMethodAwaitsAWorkerTask) {
    domain->Invoke("Game.Machine", "Run", {}, {});
    EXPECT_EQ(Notes(), "before");
    std::string after;
    for (int frame = 0; frame < 400 && after.empty(); ++frame) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        player.RunFrames(1);
        after = Notes();
    }
    EXPECT_EQ(after, "after");
    EXPECT_TRUE(failures.empty());

    auto lone = WrapperOf<Machine>("Game.Lone");
    ASSERT_TRUE(lone);
    lone->MoveNext();
    EXPECT_EQ(Notes(), "lone step");
    for (int i = 0; i < 2; ++i) {
        EXPECT_THROW(lone->SetStateMachine(lone), lang::InvalidOperationError);
    }
    EXPECT_THROW(Machine().MoveNext(), lang::NullReferenceError);
    EXPECT_THROW(Machine(domain, nullptr), lang::NullReferenceError);
}

// Guards the lifetime of routine iterators: a thousand run to their end leave no wrapper alive once
// the scripts' garbage is collected.
TEST_F(AdaptersTest, FinishedRoutineIteratorsLeaveNoWrapper) {
    std::vector<std::weak_ptr<lang::Object>> wrappers;
    for (int i = 0; i < 1000; ++i) {
        auto w = WrapperOf<Stepper>("Game.Count", {std::int32_t{1}});
        wrappers.push_back(w->weak_from_this());
        Runner()->StartRoutine(w);
    }
    std::vector<Value> args = {Value(lang::ObjectRef(Runner())), Value(std::int32_t{1000})};
    domain->Invoke("Game.Count", "StartMany", {}, args);
    player.RunFrames(3);
    Notes();
    Run("collectgarbage() collectgarbage()");
    for (const auto& w : wrappers) {
        ASSERT_TRUE(w.expired());
    }
}

// Guards the release of a disposed starter: once its routines have ended, only a script component still on
// its scene object keeps the domain, and destroying that object lets the domain go.
TEST_F(AdaptersTest, DisposedStarterDomainGoesOnceNothingOutsideHoldsItsObjects) {
    std::weak_ptr<vm::Domain> weak;
    {
        host::VmInitializer init;
        const lang::Bytes chunk = CompiledFixture("adapters.lua", "Adapters.dll");
        init.Initialize(
            lang::Bytes(app::hostpack::MakeSignedImage(chunk.Span(), &testkit::BuildSigningKey())),
            Text("Game"));
        Ref<vm::Domain> starter = init.Domain();
        weak = starter;
        starter->RunSource(R"(
            local SceneObject = import "Engine.SceneObject"
            SceneObject.Create("Spinner"):AddComponent(import "Game.Spin")
            import("Game.Count").Start(SceneObject.Find("Holder"):GetComponent(import "LifecycleProxy"), 2))",
                           "probe");
        player.RunFrames(3);
        init.Dispose();
    }
    ASSERT_FALSE(weak.expired()) << "the script component on its scene object keeps its domain";
    SceneObject::Find("Spinner")->Destroy();
    player.RunFrames(1);
    EXPECT_TRUE(weak.expired());
    EXPECT_TRUE(failures.empty());
}

// Guards the proxy as scripts use it: callbacks stored from script functions run; a receiver field takes no
// script function, since no shape over an object array is registered.
TEST_F(AdaptersTest, ScriptsFillTheProxy) {
    std::vector<Value> name = {Value(Text("Proxied"))};
    auto proxy = domain->Invoke("Game.Proxied", "Attach", {}, name).GetObject<LifecycleProxy>();
    ASSERT_TRUE(proxy);
    player.RunFrames(2);
    player.DeliverPause(true);
    EXPECT_EQ(Notes(), "update update pause true");
    std::vector<Value> self = {Value(lang::ObjectRef(proxy))};
    try {
        domain->Invoke("Game.Proxied", "SetReceiver", {}, self);
        ADD_FAILURE() << "a script function became a message receiver";
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("void(object[])"), std::string::npos) << e.what();
    }
    // The proxy's callbacks hold their domain, and the state holds the proxy until its garbage is
    // collected: the cycle that Close breaks.
    domain->Close();
}

}  // namespace
}  // namespace gh::bridges::test
