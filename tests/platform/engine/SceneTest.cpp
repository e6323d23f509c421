// Scenes: loading by build index keeps marked objects, asynchronous loads complete on a later frame,
// start-up hooks run once before the first scene.
#include <gtest/gtest.h>

#include "platform/engine/Routine.hpp"
#include "platform/engine/StartupHook.hpp"
#include "platform/engine/Time.hpp"
#include "platform/lang/Coroutine.hpp"
#include "tests/platform/engine/Probe.hpp"

namespace gh::engine::testkit {
namespace {

class Scenes : public EngineFixture {
  protected:
    void AddProbeScene(int index, std::string name, std::vector<std::string> objects) {
        AddScene(index, name, [this, name, objects] {
            rec.Add("build:" + name);
            for (const auto& objectName : objects) {
                SceneObject::Create(objectName)->AddComponent<Probe>(rec, objectName);
            }
        });
    }
};

TEST_F(Scenes, LoadDestroysAllButMarkedObjects) {
    // Guards scene loads: unmarked objects die (with callbacks), marked ones survive, the new scene is
    // active and its clock restarts.
    AddProbeScene(0, "Title", {"Keep", "Drop"});
    AddProbeScene(1, "Town", {"Npc"});
    StartPlayer();
    EXPECT_EQ(SceneManager::GetActiveScene().name, lang::Text("Title"));
    auto keep = SceneObject::Find("Keep");
    auto drop = SceneObject::Find("Drop");
    keep->DontDestroyOnLoad();
    player.RunFrames(3);
    rec.Take();

    SceneManager::LoadScene(1);
    EXPECT_EQ(rec.Take(), Events({"Drop.OnDisable Drop.OnDestroy build:Town Npc.Awake Npc.OnEnable"}));
    EXPECT_TRUE(IsAlive(keep));
    EXPECT_FALSE(IsAlive(drop));
    EXPECT_EQ(SceneObject::Find("Keep"), keep);
    EXPECT_EQ(SceneObject::Find("Drop"), nullptr);
    EXPECT_NE(SceneObject::Find("Npc"), nullptr);
    EXPECT_EQ(SceneManager::GetActiveScene().buildIndex, 1);
    EXPECT_EQ(SceneManager::GetActiveScene().name, lang::Text("Town"));
    EXPECT_FLOAT_EQ(Time::TimeSinceLevelLoad(), 0.0f);
    player.RunFrames(2);
    EXPECT_NEAR(Time::TimeSinceLevelLoad(), 0.2f, 1e-5);
    EXPECT_NEAR(Time::ScaledTime(), 0.5f, 1e-5);
}

TEST_F(Scenes, LoadErrors) {
    // Guards the load contract: unknown indices raise at once, a builder may not load another scene.
    AddScene(0, "Loop", [] { SceneManager::LoadScene(0); });
    EXPECT_THROW(SceneManager::LoadScene(7), lang::ArgumentError);
    EXPECT_THROW(SceneManager::LoadSceneAsync(7), lang::ArgumentError);
    EXPECT_THROW(player.Start(7), lang::ArgumentError);
    EXPECT_THROW(SceneManager::LoadScene(0), lang::InvalidOperationError);
    EXPECT_THROW(player.RegisterScene(-1, "Bad", [] {}), lang::ArgumentError);
    EXPECT_THROW(player.RegisterScene(2, "Bad", nullptr), lang::ArgumentNullError);
}

lang::Ref<lang::Coroutine> WaitForLoad(Recorder& rec, lang::Ref<AsyncOperation> op) {
    co_yield op;
    rec.Add("resumed@" + std::to_string(Time::FrameCount()));
}

TEST_F(Scenes, AsyncLoadCompletesOnTheNextFrameBeforeItsCallbacks) {
    // Guards asynchronous loads: nothing happens inside the call, the next frame loads first thing,
    // and a routine waiting on the operation resumes in that frame.
    AddProbeScene(0, "Title", {"Menu"});
    AddProbeScene(1, "Town", {"Npc"});
    StartPlayer();
    auto keeper = SceneObject::Create("Keeper");
    keeper->DontDestroyOnLoad();
    auto host = keeper->AddComponent<Probe>(rec, "k");
    player.RunFrames(1);
    rec.Take();

    auto op = SceneManager::LoadSceneAsync(1);
    host->StartRoutine(WaitForLoad(rec, op));
    player.MainThreadQueue().Post(
        [this] { rec.Add(SceneObject::Find("Npc") ? "posted:sawNpc" : "posted:early"); });
    EXPECT_FALSE(op->IsDone());
    EXPECT_FLOAT_EQ(op->Progress(), 0.0f);
    EXPECT_TRUE(rec.Events().empty());

    player.Step();
    EXPECT_TRUE(op->IsDone());
    EXPECT_FLOAT_EQ(op->Progress(), 1.0f);
    EXPECT_EQ(rec.Take(),
              Events({"Menu.OnDisable Menu.OnDestroy build:Town Npc.Awake Npc.OnEnable posted:sawNpc",
                      "Npc.Start k.FixedUpdate Npc.FixedUpdate resumed@2",
                      "k.Update Npc.Update k.LateUpdate Npc.LateUpdate"}));
}

std::vector<std::string>& HookRecord() {
    static std::vector<std::string> record;
    return record;
}

const StartupHook::Registrar kRecordHook([] { HookRecord().push_back("hook"); });

TEST_F(Scenes, StartupHookRunsOnceBeforeTheFirstScene) {
    // Guards start-up hooks: run when the player starts, before scene 0 builds, and never again.
    AddScene(0, "Title", [] { HookRecord().push_back("scene 0"); });
    HookRecord().clear();
    player.RunFrames(2);  // starts the player
    SceneManager::LoadScene(0);
    player.RunFrames(1);
    EXPECT_EQ(HookRecord(), (std::vector<std::string>{"hook", "scene 0", "scene 0"}));
    EXPECT_THROW(player.Start(), lang::InvalidOperationError);
}

}  // namespace
}  // namespace gh::engine::testkit
