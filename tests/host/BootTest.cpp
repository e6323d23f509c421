#include <gtest/gtest.h>

#include "host/Entry.hpp"
#include "host/VmEntryStarter.hpp"
#include "host/shared/KeyDefines.hpp"
#include "host/shared/LifecycleSingleton.hpp"
#include "host/shared/RunningEnvironment.hpp"
#include "platform/engine/Application.hpp"
#include "platform/engine/Log.hpp"
#include "platform/engine/Scene.hpp"
#include "services/TemporaryPrefs.hpp"
#include "tests/support/EngineFixture.hpp"

namespace gh::host {
namespace {

using services::TemporaryPrefs;

// Scene 1 holds "Entry" with the entry component; scene 2 is empty.
class BootTest : public engine::testkit::EngineFixture {
  protected:
    void SetUp() override {
        LifecycleSingleton::Ins = nullptr;
        TemporaryPrefs::prefsInt->Clear();
        AddScene(1, "Main", [] { engine::SceneObject::Create("Entry")->AddComponent<Entry>(); });
        AddScene(2, "Other", [] {});
    }
    void TearDown() override { LifecycleSingleton::Ins = nullptr; }

    static lang::Ref<engine::SceneObject> EntryObject() { return engine::SceneObject::Find("Entry"); }
};

// The boot step runs before the first scene: preference, silent log, fixed flags.
TEST_F(BootTest, BootStepSetsPreferenceLogAndFlags) {
    StartPlayer(1);
    for (int fallback : {0, -7, 2}) {
        EXPECT_EQ(TemporaryPrefs::GetInt("AOTCodeVer", fallback), 2);
    }
    EXPECT_FALSE(TemporaryPrefs::prefsBoolean->ContainsKey("AOTCodeVer"));
    EXPECT_FALSE(TemporaryPrefs::prefsString->ContainsKey("AOTCodeVer"));
    EXPECT_FALSE(TemporaryPrefs::prefsObject->ContainsKey("AOTCodeVer"));

    engine::Log::Error("after boot");
    engine::Log::Info("after boot");
    EXPECT_TRUE(log.Lines().empty());

    EXPECT_TRUE(RunningEnvironment::isAndroid);
    EXPECT_FALSE(RunningEnvironment::isEditor);
    EXPECT_FALSE(RunningEnvironment::isIOS);
    EXPECT_FALSE(RunningEnvironment::isDebug);
    EXPECT_FALSE(RunningEnvironment::logUploadEnabled);
}

// The entry component fixes 60 fps, and before its first frame adds one singleton, then one starter host.
TEST_F(BootTest, EntryAddsOneSingletonBeforeItsFirstFrame) {
    StartPlayer(1);
    EXPECT_EQ(engine::Application::TargetFrameRate(), 60);
    ASSERT_TRUE(EntryObject());
    EXPECT_EQ(EntryObject()->Components().size(), 1u) << "nothing is added before the first frame";
    player.RunFrames(3);
    const auto& components = EntryObject()->Components();
    ASSERT_EQ(components.size(), 3u);
    EXPECT_TRUE(std::dynamic_pointer_cast<Entry>(components[0]));
    auto singleton = std::dynamic_pointer_cast<LifecycleSingleton>(components[1]);
    ASSERT_TRUE(singleton);
    EXPECT_TRUE(std::dynamic_pointer_cast<VmEntryStarter>(components[2]));
    EXPECT_EQ(LifecycleSingleton::Ins, singleton);
}

// The entry object, its components and the singleton survive a scene load.
TEST_F(BootTest, EntryObjectSurvivesSceneLoads) {
    StartPlayer(1);
    player.RunFrames(1);
    auto entry = EntryObject();
    auto singleton = LifecycleSingleton::Ins;
    engine::SceneManager::LoadScene(2);
    player.RunFrames(2);
    EXPECT_EQ(EntryObject(), entry);
    EXPECT_TRUE(engine::IsAlive(entry));
    EXPECT_EQ(entry->Components().size(), 3u);
    EXPECT_TRUE(engine::IsAlive(singleton));
    EXPECT_EQ(LifecycleSingleton::Ins, singleton);
}

// A second singleton, wherever it is made, becomes Ins; the first lives on.
TEST_F(BootTest, SecondSingletonReplacesIns) {
    StartPlayer(1);
    player.RunFrames(1);
    auto first = LifecycleSingleton::Ins;
    auto second = engine::SceneObject::Create("Elsewhere")->AddComponent<LifecycleSingleton>();
    EXPECT_EQ(LifecycleSingleton::Ins, second);
    engine::SceneManager::LoadScene(2);
    EXPECT_TRUE(engine::IsAlive(first));
    EXPECT_TRUE(engine::IsAlive(second)) << "a singleton keeps its own object across loads";
}

}  // namespace
}  // namespace gh::host
