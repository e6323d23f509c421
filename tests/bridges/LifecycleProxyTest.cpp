// The lifecycle proxy: engine callbacks reach the stored callbacks, the per-frame ones switched and
// throttled on the scaled clock, messages by name with their array passed on as the same object.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bridges/LifecycleProxy.hpp"
#include "platform/engine/Time.hpp"
#include "tests/support/EngineFixture.hpp"

namespace gh::bridges::test {
namespace {

using engine::testkit::EngineFixture;

engine::PlayerOptions QuarterSecondFrames() {
    engine::PlayerOptions options = engine::testkit::DeterministicOptions();
    options.frameTime = 0.25;
    options.realTimeStep = 0.25;
    options.fixedDeltaTime = 0.25f;
    return options;
}

class LifecycleProxyTest : public EngineFixture {
  protected:
    LifecycleProxyTest() : EngineFixture(QuarterSecondFrames()) {}

    lang::Ref<LifecycleProxy> Added() {
        StartPlayer();
        return engine::SceneObject::Create(lang::Text("Proxy"))->AddComponent<LifecycleProxy>();
    }
    // A callback that records the scaled clock under `name`.
    lang::Delegate<void()> Stamp(std::string name) {
        return lang::Delegate<void()>([this, name] { times[name].push_back(engine::Time::ScaledTime()); });
    }
    std::map<std::string, std::vector<float>> times;
};

// Guards the throttle: the last time becomes the time of the call that fired, so a 0.6 s gap at 0.25 s
// frames fires every third frame; the other two per-frame callbacks keep their own last times.
TEST_F(LifecycleProxyTest, GapFiresAtTheFirstFrameAtLeastOneGapAfterTheLastCall) {
    auto proxy = Added();
    proxy->actionUpdate = Stamp("update");
    proxy->actionLateUpdate = Stamp("late");
    proxy->actionFixedUpdate = Stamp("fixed");
    player.RunFrames(2);
    EXPECT_TRUE(times.empty()) << "a component added at run time starts with every callback switched off";

    times.clear();
    proxy->updateEnabled = true;
    proxy->updateGap = 0.6f;
    proxy->lateUpdateEnabled = true;
    proxy->lateUpdateGap = -1.0f;  // like 0: every frame
    proxy->fixedUpdateEnabled = true;
    proxy->fixedUpdateGap = 1.0f;
    player.RunFrames(8);  // scaled clock 0.75 .. 2.5
    EXPECT_EQ(times["update"], (std::vector<float>{0.75f, 1.5f, 2.25f}));
    EXPECT_EQ(times["late"].size(), 8u);
    ASSERT_FALSE(times["fixed"].empty());
    EXPECT_FLOAT_EQ(times["fixed"].front(), 1.0f);

    proxy->updateEnabled = false;
    player.RunFrames(2);
    EXPECT_EQ(times["update"].size(), 3u) << "off: nothing, and the last time stays";
}

// Guards the one-flag callbacks and the plain ones: each engine event calls its own field only, with the
// state the engine passes; unset fields do nothing.
TEST_F(LifecycleProxyTest, EventsReachTheirOwnCallbacksOnly) {
    auto proxy = Added();
    std::vector<std::string> seen;
    proxy->actionOnApplicationFocus =
        lang::Delegate<void(bool)>([&](bool f) { seen.push_back("focus:" + std::to_string(f)); });
    proxy->actionOnApplicationPause =
        lang::Delegate<void(bool)>([&](bool p) { seen.push_back("pause:" + std::to_string(p)); });
    proxy->actionOnBecameInvisible = lang::Delegate<void()>([&] { seen.push_back("invisible"); });
    proxy->actionOnDisable = lang::Delegate<void()>([&] { seen.push_back("disable"); });
    player.DeliverPause(true);
    player.DeliverFocus(false);
    proxy->GetSceneObject()->SetVisible(true);  // no actionOnBecameVisible: nothing
    proxy->GetSceneObject()->SetVisible(false);
    proxy->SetEnabled(false);
    EXPECT_EQ(seen, (std::vector<std::string>{"pause:1", "focus:0", "invisible", "disable"}));
    EXPECT_TRUE(failures.empty());
}

// Guards the messages: the receiver gets the very array that was sent, once; a null receiver and a null
// click callback do nothing.
TEST_F(LifecycleProxyTest, MessagesPassTheSameArrayOn) {
    auto proxy = Added();
    auto params = std::make_shared<lang::Array<lang::Value>>(3);
    std::vector<MessageParams> got;
    proxy->msgReceiver2 = MessageReceiver([&](MessageParams p) { got.push_back(p); });
    proxy->msgReceiver2 += MessageReceiver([&](MessageParams p) { got.push_back(p); });
    auto object = proxy->GetSceneObject();
    object->SendMessage("messageReceiver2", lang::Value(lang::ObjectRef(params)));
    object->SendMessage("messageReceiver3", lang::Value(lang::ObjectRef(params)));
    object->SendMessage("OnClick");
    ASSERT_EQ(got.size(), 2u) << "a combined receiver calls each member in order";
    EXPECT_EQ(got[0], params);
    EXPECT_EQ(got[1], params);
    int clicks = 0;
    proxy->actionOnClick = lang::Delegate<void()>([&] { ++clicks; });
    object->SendMessage("OnClick");
    EXPECT_EQ(clicks, 1);
    EXPECT_TRUE(failures.empty());
}

// Guards error handling: the proxy catches nothing; the engine reports a callback's failure and the
// frame goes on.
TEST_F(LifecycleProxyTest, CallbackErrorsGoToTheEngine) {
    auto proxy = Added();
    proxy->updateEnabled = true;
    proxy->actionUpdate = lang::Delegate<void()>([] { throw lang::InvalidOperationError("boom"); });
    player.RunFrames(1);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_NE(failures[0].message.find("boom"), std::string::npos);
}

}  // namespace
}  // namespace gh::bridges::test
