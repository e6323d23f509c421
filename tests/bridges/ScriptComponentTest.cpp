// Script components: the scene object's add and get redirections, the component adaptor's callbacks in the
// frame loop, its wrappers' text conversion and the adaptor registration. Scripts come from
// fixtures/components.lua; the engine is a deterministic player.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "bridges/AdaptorRegister.hpp"
#include "bridges/BridgesRegistration.hpp"
#include "bridges/HostRedirectionRegister.hpp"
#include "bridges/LifecycleAdapter.hpp"
#include "host/VmInitializer.hpp"
#include "host/shared/HostTypesRegistration.hpp"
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
using Wrapper = LifecycleAdapter::Adaptor;

// A host component class that scripts add and get through the engine.
class Lamp : public engine::Component {};

void RegisterTypes() {
    static std::once_flag once;
    std::call_once(once, [] {
        RegisterBridgeTypes();
        vm::HostReflection::Global().Register<Lamp>("Test.Lamp", "Engine.Component");
        host::RegisterComponentType<Lamp>();
    });
}

// Scripts start with the names they use.
constexpr const char* kPrelude = R"(
    local SceneObject = import "Engine.SceneObject"
    local Mover, FastMover = import "Game.Mover", import "Game.FastMover"
    local Idle, Broken = import "Game.Idle", import "Game.Broken"
    local go = SceneObject.Find("Holder")
)";

// A player with one scene object "Holder", and a bare domain over the fixture with the component
// redirections; the Lua stack must be balanced after every test.
class ScriptComponentTest : public engine::testkit::EngineFixture {
  protected:
    void SetUp() override {
        RegisterTypes();
        AddScene(0, "Main", [] { SceneObject::Create("Holder"); });
        StartPlayer();
        domain = vm::Domain::Create();
        domain->LoadChunk(CompiledFixture("components.lua", "Components.dll"), "Components.dll");
        std::make_shared<HostRedirectionRegister>()->Register(domain);
    }
    void TearDown() override {
        if (domain) {
            EXPECT_EQ(domain->StackDepth(), 0) << "Lua stack left unbalanced";
        }
    }

    Value Run(const std::string& body) { return domain->RunSource(kPrelude + body, "probe"); }
    // The callbacks the scripts noted since the last call, in order.
    std::string Notes() { return domain->Invoke("Game.Notes", "Take", {}, {}).Get<Text>().Str(); }
    static Ref<SceneObject> Holder() { return SceneObject::Find("Holder"); }
    static std::vector<Ref<Wrapper>> Wrappers() { return Holder()->GetComponents<Wrapper>(); }

    Ref<vm::Domain> domain;
};

// Guards the add road and the callbacks' schedule, in the real registration order: fields at their
// defaults (no constructor), "Awake" once the wrapper is linked, "Start" once, "Update" every frame, and a
// creation callback made by hand running "Awake" again.
TEST_F(ScriptComponentTest, AddedScriptComponentAwakesLinkedAndRunsInTheFrameLoop) {
    host::VmInitializer init;
    const lang::Bytes chunk = CompiledFixture("components.lua", "Components.dll");
    init.Initialize(lang::Bytes(app::hostpack::MakeSignedImage(chunk.Span(), &testkit::BuildSigningKey())),
                    Text("Game"));
    domain = init.Domain();

    auto mover = Run("return go:AddComponent(Mover)").GetObject<vm::ScriptObject>();
    ASSERT_TRUE(mover) << "the script gets the script object, not the wrapper";
    EXPECT_EQ(mover->GetField("speed"), Value(std::int32_t{3}));
    ASSERT_EQ(Wrappers().size(), 1u);
    const Ref<Wrapper> wrapper = Wrappers()[0];
    EXPECT_EQ(mover->HostObject(), wrapper);
    EXPECT_EQ(wrapper->ILInstance(), mover);
    EXPECT_EQ(wrapper->AppDomain(), domain);
    EXPECT_EQ(Notes(), "Awake:3:Holder") << "Awake ran after the link: self reached the scene object";

    const std::vector<std::pair<int, std::string>> timeline = {
        {1, "Start Update"},
        {2, "Update Update"},
    };
    for (const auto& [frames, expected] : timeline) {
        player.RunFrames(frames);
        EXPECT_EQ(Notes(), expected) << "after " << frames << " more frames";
    }
    wrapper->Awake();
    EXPECT_EQ(Notes(), "Awake:3:Holder");
    EXPECT_TRUE(failures.empty());
    init.Dispose();
}

// Guards the per-wrapper lookup: a method missing at a wrapper's first callback stays missing for that
// wrapper, even once the script type gains it; a wrapper made later finds it.
TEST_F(ScriptComponentTest, MissingMethodIsLookedUpOncePerWrapper) {
    Run("go:AddComponent(Idle)");
    player.RunFrames(1);
    Run(R"(Idle.Update = function(self) import("Game.Notes").Add("Update") end)");
    player.RunFrames(1);
    EXPECT_EQ(Notes(), "");
    Run("go:AddComponent(Idle)");
    player.RunFrames(2);
    EXPECT_EQ(Notes(), "Update Update") << "only the new wrapper calls the method";
    EXPECT_TRUE(failures.empty());
}

// Guards the wrapper without a script object: its creation callback does nothing, while its first-frame
// and per-frame callbacks raise NullReferenceError every time (reported, the frame loop goes on).
TEST_F(ScriptComponentTest, WrapperWithoutScriptObjectRaisesAtEveryLookup) {
    const Ref<Wrapper> bare = Holder()->AddComponent<Wrapper>();
    EXPECT_FALSE(bare->ILInstance());
    player.RunFrames(2);
    ASSERT_EQ(failures.size(), 3u) << "Start once, Update in each of the two frames";
    for (const auto& failure : failures) {
        EXPECT_EQ(failure.component, bare);
        EXPECT_NE(failure.message.find("no script object"), std::string::npos) << failure.message;
    }
    EXPECT_THROW(bare->ToString(), lang::NullReferenceError);
}

// Guards the get road: the first wrapper in engine order whose script type is exactly T; a derived type
// does not match its base; no match (wrappers of other types, or none at all) gives nil.
TEST_F(ScriptComponentTest, GetFindsTheFirstComponentOfExactlyTheScriptType) {
    Run(R"(
        local fast = go:AddComponent(FastMover)
        local first = go:AddComponent(Mover)
        local second = go:AddComponent(Mover)
        assert(first ~= second)
        assert(go:GetComponent(Mover) == first, "the first Mover, not the derived one before it")
        assert(go:GetComponent(FastMover) == fast)
        assert(go:GetComponent(Idle) == nil)
        assert(SceneObject.Create("Empty"):GetComponent(Mover) == nil)
    )");
    EXPECT_EQ(Wrappers().size(), 3u);
}

// Guards host component types: add and get give the engine's own component (or nil), not a script object.
TEST_F(ScriptComponentTest, HostComponentTypesAreServedByTheEngine) {
    const Value lamp = Run(R"(
        local Lamp = import "Test.Lamp"
        assert(go:GetComponent(Lamp) == nil)
        local lamp = go:AddComponent(Lamp)
        assert(lamp ~= nil and go:GetComponent(Lamp) == lamp)
        return lamp
    )");
    EXPECT_EQ(lamp.GetObject<Lamp>(), Holder()->GetComponent<Lamp>());
    EXPECT_TRUE(Wrappers().empty());
}

// Guards the common entry: a missing, non-scene-object or destroyed target raises NullReferenceError
// with the argument stack as it was, for both handlers; from a script the error reaches the host.
TEST_F(ScriptComponentTest, NullAndDeadTargetsRaiseAndLeaveTheStackUntouched) {
    const Ref<SceneObject> dead = SceneObject::Create("Dead");
    dead->Destroy();
    const Ref<Lamp> lamp = Holder()->AddComponent<Lamp>();
    const auto register_ = std::make_shared<HostRedirectionRegister>();
    auto sceneObject = std::static_pointer_cast<vm::HostType>(domain->FindType("Engine.SceneObject"));
    auto handle = [&](const char* name) {
        for (const vm::HostMethodInfo& m : sceneObject->Class().Methods()) {
            if (m.name == name && m.genericParameterCount == 1) {
                return sceneObject->MethodFor(m)->MakeGeneric({domain->FindType("Game.Mover")});
            }
        }
        return Ref<vm::Method>();
    };
    using Handler = std::function<int(vm::Interpreter&, int, const vm::Method&)>;
    const std::vector<std::pair<Ref<vm::Method>, Handler>> handlers = {
        {handle("AddComponent"),
         [&](vm::Interpreter& in, int top, const vm::Method& m) {
             return register_->AddComponent(in, top, in.Managed(), m, false);
         }},
        {handle("GetComponent"),
         [&](vm::Interpreter& in, int top, const vm::Method& m) {
             return register_->GetComponent(in, top, in.Managed(), m, false);
         }},
    };
    const std::vector<std::pair<const char*, std::vector<Value>>> targets = {
        {"no argument", {}},
        {"null", {Value()}},
        {"an integer", {Value(std::int32_t{7})}},
        {"a component", {Value(lamp)}},
        {"a destroyed scene object", {Value(dead)}},
    };
    for (const auto& [method, handler] : handlers) {
        ASSERT_TRUE(method);
        for (const auto& [what, stack] : targets) {
            vm::Interpreter in(*domain);
            for (const Value& v : stack) {
                in.Write(in.Top(), v);
            }
            const int top = in.Top();
            EXPECT_THROW(handler(in, top, *method), lang::NullReferenceError)
                << method->Name() << ": " << what;
            EXPECT_EQ(in.Top(), top) << what;
            if (top > 0) {
                EXPECT_EQ(in.Read(top - 1), stack.back()) << what;
            }
        }
    }
    EXPECT_THROW(Run(R"(
        local dead = SceneObject.Create("Gone")
        dead:Destroy()
        dead:AddComponent(Mover)
    )"),
                 lang::NullReferenceError);
    EXPECT_EQ(Notes(), "") << "no Awake ran";
    EXPECT_TRUE(Wrappers().empty());
}

// Guards a failing "Awake": the error leaves the add, and the component stays on the object, linked.
TEST_F(ScriptComponentTest, AwakeErrorLeavesTheComponentLinked) {
    EXPECT_THROW(Run("go:AddComponent(Broken)"), vm::ScriptError);
    ASSERT_EQ(Wrappers().size(), 1u);
    const auto broken = Wrappers()[0]->ILInstance();
    ASSERT_TRUE(broken);
    EXPECT_EQ(broken->Type()->FullName(), "Game.Broken");
    EXPECT_EQ(broken->HostObject(), Wrappers()[0]);
    EXPECT_EQ(Run("return go:GetComponent(Broken)"), Value(broken));
}

// Guards the shared text conversion: a script override's result, else the script type's full name.
TEST_F(ScriptComponentTest, TextConversionUsesTheScriptOverrideOrTheTypeName) {
    Run("go:AddComponent(Mover); go:AddComponent(Idle)");
    const auto wrappers = Wrappers();
    ASSERT_EQ(wrappers.size(), 2u);
    EXPECT_EQ(wrappers[0]->ToString().Str(), "Mover(3)");
    EXPECT_EQ(wrappers[1]->ToString().Str(), "Game.Idle");
}

// Guards the adaptor: a component script object made the ordinary way (constructor included) gets an
// unattached wrapper; a null domain is refused before anything, a second registration by the domain.
TEST_F(ScriptComponentTest, OrdinaryCreationGetsAnUnattachedWrapper) {
    EXPECT_THROW(AdaptorRegister().Register(nullptr), lang::NullReferenceError);
    AdaptorRegister().Register(domain);
    EXPECT_THROW(AdaptorRegister().Register(domain), lang::InvalidOperationError);
    const Ref<vm::ScriptObject> mover = domain->Instantiate("Game.Mover");
    const auto wrapper = std::dynamic_pointer_cast<Wrapper>(mover->HostObject());
    ASSERT_TRUE(wrapper);
    EXPECT_EQ(wrapper->ILInstance(), mover);
    EXPECT_EQ(wrapper->AppDomain(), domain);
    EXPECT_FALSE(wrapper->GetSceneObject());
    EXPECT_EQ(wrapper->ToString().Str(), "Mover(99)");
    EXPECT_EQ(Notes(), "") << "no callback ran";
}

// Guards the pin: a component the engine holds keeps its script object when no script holds it.
TEST_F(ScriptComponentTest, EngineHeldComponentKeepsItsScriptObject) {
    Run("go:AddComponent(Mover)");
    std::weak_ptr<vm::ScriptObject> object = Wrappers()[0]->ILInstance();
    domain->RunSource("collectgarbage(); collectgarbage()", "probe");
    EXPECT_FALSE(object.expired());
    Notes();
    player.RunFrames(1);
    EXPECT_EQ(Notes(), "Start Update");
}

}  // namespace
}  // namespace gh::bridges::test
