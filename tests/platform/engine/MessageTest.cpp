// Messages and delayed calls by method name.
#include <gtest/gtest.h>

#include "platform/engine/Time.hpp"
#include "tests/platform/engine/Probe.hpp"

namespace gh::engine::testkit {
namespace {

// Records each named method it receives as "<tag>.<Method>(<argument>)".
class Door : public Component {
  public:
    Door(Recorder& rec, std::string tag) : rec_(rec), tag_(std::move(tag)) {}

    void Open() { rec_.Add(tag_ + ".Open()"); }
    void SetSpeed(float speed) {
        rec_.Add(tag_ + ".SetSpeed(" + std::to_string(static_cast<int>(speed * 10)) + ")");
    }
    void Say(const lang::Text& text) const { rec_.Add(tag_ + ".Say(" + std::string(text.View()) + ")"); }
    void Take(lang::Value v) { rec_.Add(tag_ + ".Take(" + lang::Value::KindName(v.GetKind()) + ")"); }
    void Touch(lang::Ref<SceneObject> by) {
        rec_.Add(tag_ + ".Touch(" + std::string(by ? by->Name().View() : "null") + ")");
    }
    void DestroyNext() {
        rec_.Add(tag_ + ".DestroyNext()");
        GetSceneObject()->GetComponents<Door>().back()->Destroy();
    }

    static inline const MethodTable Methods{
        {"Open", &Door::Open}, {"SetSpeed", &Door::SetSpeed}, {"Say", &Door::Say},
        {"Take", &Door::Take}, {"Touch", &Door::Touch},       {"DestroyNext", &Door::DestroyNext},
    };

  protected:
    Recorder& rec_;
    std::string tag_;
};

// Inherits Door's table unchanged.
class PlainDoor : public Door {
  public:
    using Door::Door;
};

// Extends and overrides Door's table.
class SafeDoor : public Door {
  public:
    using Door::Door;
    void Lock() { rec_.Add(tag_ + ".Lock()"); }
    void OpenSafely() { rec_.Add(tag_ + ".OpenSafely()"); }

    static inline const MethodTable Methods{&Door::Methods,
                                            {{"Lock", &SafeDoor::Lock}, {"Open", &SafeDoor::OpenSafely}}};
};

class Wall : public Component {};

class Messages : public EngineFixture {};

TEST_F(Messages, DeliveryFollowsComponentOrderAndTables) {
    // Guards delivery by name: every taker in order, typed arguments, inherited and extended tables,
    // the missing-receiver error line, and containment of a failing handler.
    auto object = SceneObject::Create("Gate");
    object->AddComponent<Door>(rec, "d");
    object->AddComponent<Wall>();
    object->AddComponent<SafeDoor>(rec, "s");
    object->AddComponent<PlainDoor>(rec, "p");
    auto toucher = SceneObject::Create("Hand");

    struct Case {
        const char* message;
        lang::Value arg;
        SendOptions options;
        std::vector<std::string> expected;
        const char* errorPart;  // null: no error line
    };
    const Case cases[] = {
        {"Open", {}, SendOptions::RequireReceiver, Events({"d.Open() s.OpenSafely() p.Open()"}), nullptr},
        {"Open", lang::Value(std::int32_t{3}), SendOptions::RequireReceiver,
         Events({"d.Open() s.OpenSafely() p.Open()"}), nullptr},
        {"SetSpeed", lang::Value(1.5f), SendOptions::RequireReceiver,
         Events({"d.SetSpeed(15) s.SetSpeed(15) p.SetSpeed(15)"}), nullptr},
        {"Say", lang::Value("hi"), SendOptions::RequireReceiver, Events({"d.Say(hi) s.Say(hi) p.Say(hi)"}),
         nullptr},
        {"Take", lang::Value(true), SendOptions::RequireReceiver,
         Events({"d.Take(bool) s.Take(bool) p.Take(bool)"}), nullptr},
        {"Touch", lang::Value(toucher), SendOptions::RequireReceiver,
         Events({"d.Touch(Hand) s.Touch(Hand) p.Touch(Hand)"}), nullptr},
        {"Touch",
         {},
         SendOptions::RequireReceiver,
         Events({"d.Touch(null) s.Touch(null) p.Touch(null)"}),
         nullptr},
        {"Lock", {}, SendOptions::RequireReceiver, Events({"s.Lock()"}), nullptr},
        {"Missing", {}, SendOptions::RequireReceiver, {}, "Failed to send message 'Missing' to 'Gate'"},
        {"Missing", {}, SendOptions::DontRequireReceiver, {}, nullptr},
        // A mismatched argument fails each handler (reported) and the delivery goes on.
        {"SetSpeed", lang::Value("fast"), SendOptions::RequireReceiver, {}, "message 'SetSpeed'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        log.Clear();
        object->SendMessage(c.message, c.arg, c.options);
        EXPECT_EQ(rec.Take(), c.expected);
        if (c.errorPart != nullptr) {
            EXPECT_TRUE(log.HasError(c.errorPart)) << (log.Errors().empty() ? "" : log.Errors().front());
        } else {
            EXPECT_TRUE(log.Errors().empty());
        }
    }
    EXPECT_EQ(failures.size(), 3u);  // the three SetSpeed("fast") handlers
}

TEST_F(Messages, HandlerDestroyingALaterReceiverSkipsIt) {
    // Guards that a delivery re-checks each receiver: a component destroyed mid-delivery gets nothing.
    auto object = SceneObject::Create("Gate");
    object->AddComponent<Door>(rec, "d1");
    object->AddComponent<Door>(rec, "d2");
    object->SendMessage("DestroyNext");
    EXPECT_EQ(rec.Take(), Events({"d1.DestroyNext()"}));
    object->Destroy();
    object->SendMessage("Open");
    EXPECT_TRUE(log.HasError("Failed to send message 'Open' to 'Gate'"));
}

TEST(DelayedCalls, RunOnTheScaledClock) {
    // Guards delayed calls: due on scaled time, never in the scheduling frame, frozen by time scale 0.
    // Scheduled after some frames at a scale other than 1, the scaled and the unscaled clock differ, so
    // a call timed from (or compared with) the unscaled clock runs at another frame.
    struct Case {
        float timeScale;
        int framesBefore;  // frames run at that scale before the call is scheduled
        float delay;
        int expectedFrame;  // counted from the scheduling; 0: not within 20 frames
    };
    const Case cases[] = {
        {1.0f, 0, 0.25f, 3}, {1.0f, 0, 0.3f, 3}, {0.5f, 0, 0.25f, 5}, {2.0f, 0, 0.4f, 2}, {1.0f, 0, 0.0f, 1},
        {1.0f, 0, -1.0f, 1}, {0.0f, 0, 0.1f, 0}, {0.5f, 4, 0.25f, 5}, {2.0f, 3, 0.4f, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "scale " << c.timeScale << " after " << c.framesBefore
                                        << " frames, delay " << c.delay);
        LogCapture log;
        Recorder rec;
        Player player(DeterministicOptions());
        auto door = SceneObject::Create("Gate")->AddComponent<Door>(rec, "d");
        Time::SetTimeScale(c.timeScale);
        for (int frame = 0; frame < c.framesBefore; ++frame) {
            player.Step();
        }
        door->Invoke("Open", c.delay);
        int ranAt = 0;
        for (int frame = 1; frame <= 20 && ranAt == 0; ++frame) {
            player.Step();
            if (!rec.Events().empty()) {
                ranAt = frame;
            }
        }
        EXPECT_EQ(ranAt, c.expectedFrame);
    }
}

TEST_F(Messages, CancelAndUnknownNamesAndDestroyedTargets) {
    // Guards cancelling by name and all, the unknown-name error, and calls to destroyed components.
    auto object = SceneObject::Create("Gate");
    auto door = object->AddComponent<Door>(rec, "d");
    auto other = object->AddComponent<Door>(rec, "o");
    door->Invoke("Open", 0.1f);
    door->Invoke("Lock", 0.1f);  // Door has no Lock
    EXPECT_TRUE(log.HasError("Failed to invoke 'Lock' on 'Gate'"));
    door->Invoke("Say", 0.1f);
    door->CancelInvoke("Say");
    other->Invoke("Open", 0.2f);
    other->Invoke("Take", 0.2f);
    player.RunFrames(1);
    EXPECT_EQ(rec.Take(), Events({"d.Open()"}));

    other->CancelInvoke();
    door->Invoke("Open", 0.1f);
    door->Destroy();
    player.RunFrames(3);
    EXPECT_TRUE(rec.Take().empty());
}

// A component whose delayed call schedules another one and cancels a sibling's call due in the same frame.
class Chain : public Component {
  public:
    explicit Chain(Recorder& rec) : rec_(rec) {}
    void First() {
        rec_.Add("First@" + std::to_string(Time::FrameCount()));
        Invoke("Second", 0.0f);
        GetSceneObject()->GetComponents<Chain>().back()->CancelInvoke("First");
    }
    void Second() { rec_.Add("Second@" + std::to_string(Time::FrameCount())); }
    static inline const MethodTable Methods{{"First", &Chain::First}, {"Second", &Chain::Second}};

  private:
    Recorder& rec_;
};

TEST_F(Messages, DelayedCallsMadeOrCancelledByADelayedCall) {
    // Guards the delayed-call phase against changes it makes to itself: a zero delay waits a frame and
    // a call cancelled by an earlier one in the same batch does not run.
    auto object = SceneObject::Create("Chain");
    auto a = object->AddComponent<Chain>(rec);
    auto b = object->AddComponent<Chain>(rec);
    a->Invoke("First", 0.1f);
    b->Invoke("First", 0.1f);
    player.RunFrames(3);
    EXPECT_EQ(rec.Take(), Events({"First@1 Second@2"}));
}

}  // namespace
}  // namespace gh::engine::testkit
