// Animators playing clips in the frame's animation pass and delivering animation events by name.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/engine/Animation.hpp"
#include "platform/engine/Time.hpp"
#include "tests/support/EngineFixture.hpp"

namespace gh::engine::testkit {
namespace {

// Records each event it receives as "<Method>@<frame>", frames counted from its creation.
class Listener : public Component {
  public:
    explicit Listener(Recorder& rec) : rec_(rec), createdAt_(Time::FrameCount()) {}
    void Hit() { Record("Hit"); }
    void End() { Record("End"); }
    void Vanish() {
        Record("Vanish");
        GetSceneObject()->Destroy();
    }
    static inline const MethodTable Methods{
        {"Hit", &Listener::Hit}, {"End", &Listener::End}, {"Vanish", &Listener::Vanish}};

  private:
    void Record(const std::string& name) {
        rec_.Add(name + "@" + std::to_string(Time::FrameCount() - createdAt_));
    }
    Recorder& rec_;
    int createdAt_;
};

using Events = std::vector<AnimationEvent>;

lang::Ref<AnimatorController> ControllerOf(std::vector<lang::Ref<AnimationClip>> clips) {
    return std::make_shared<AnimatorController>(std::move(clips));
}

lang::Ref<AnimationClip> Clip(float length, WrapMode mode, const Events& events) {
    auto clip = std::make_shared<AnimationClip>(length, mode);
    for (const auto& e : events) {
        clip->AddEvent(e);
    }
    return clip;
}

// On "Spawn", starts 100 more animators playing `clip`.
class Spawner : public Component {
  public:
    explicit Spawner(lang::Ref<AnimationClip> clip) : clip_(std::move(clip)) {}
    void Spawn() {
        for (int i = 0; i < 100; ++i) {
            SceneObject::Create("Spawned")->AddComponent<Animator>(ControllerOf({clip_}));
        }
    }
    static inline const MethodTable Methods{{"Spawn", &Spawner::Spawn}};

  private:
    lang::Ref<AnimationClip> clip_;
};

// On "Meddle", disables one animator and gives another a new controller.
class Meddler : public Component {
  public:
    Meddler(lang::Ref<Animator> disable, lang::Ref<Animator> restart, lang::Ref<AnimatorController> with)
        : disable_(std::move(disable)), restart_(std::move(restart)), with_(std::move(with)) {}
    void Meddle() {
        disable_->SetEnabled(false);
        restart_->SetController(with_);
    }
    static inline const MethodTable Methods{{"Meddle", &Meddler::Meddle}};

  private:
    lang::Ref<Animator> disable_;
    lang::Ref<Animator> restart_;
    lang::Ref<AnimatorController> with_;
};

class Animation : public EngineFixture {
  protected:
    // An object with a listener and an animator playing `clip`; returns the animator.
    lang::Ref<Animator> Animate(const lang::Ref<AnimationClip>& clip) {
        auto object = SceneObject::Create("Animated");
        object->AddComponent<Listener>(rec);
        return object->AddComponent<Animator>(ControllerOf({clip}));
    }
};

// Frames of 0.1 s: each row's events, in delivery order, over 15 frames.
TEST_F(Animation, EventsArriveOncePerPassIncludingTheClipsEnd) {
    struct Case {
        const char* name;
        float length;
        WrapMode mode;
        Events events;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"once: start, middle and very end, nothing after the end",
         0.5f,
         WrapMode::Once,
         {{0.0f, "Hit"}, {0.2f, "Hit"}, {0.5f, "End"}},
         {"Hit@1", "Hit@2", "End@5"}},
        {"loop: the end once per pass", 0.5f, WrapMode::Loop, {{0.5f, "End"}}, {"End@5", "End@10", "End@15"}},
        {"loop: the start and the end of each pass, the start again right after an end",
         0.5f,
         WrapMode::Loop,
         {{0.0f, "Hit"}, {0.5f, "End"}},
         {"Hit@1", "End@5", "Hit@5", "End@10", "Hit@10", "End@15", "Hit@15"}},
        {"once: an empty clip delivers its event once", 0.0f, WrapMode::Once, {{0.0f, "End"}}, {"End@1"}},
        {"loop: an empty clip plays once", 0.0f, WrapMode::Loop, {{0.0f, "End"}}, {"End@1"}},
        {"an event past the end is never passed", 0.5f, WrapMode::Once, {{0.7f, "End"}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto animator = Animate(Clip(c.length, c.mode, c.events));
        player.RunFrames(15);
        EXPECT_EQ(rec.Take(), c.expected);
        animator->GetSceneObject()->Destroy();
    }
    EXPECT_TRUE(failures.empty());
}

// Guards against playing or hooking later clips: only the controller's first clip plays.
TEST_F(Animation, OnlyTheFirstClipPlays) {
    auto first = Clip(0.3f, WrapMode::Once, {{0.3f, "End"}});
    auto second = Clip(0.1f, WrapMode::Loop, {{0.1f, "Hit"}});
    auto object = SceneObject::Create("Animated");
    object->AddComponent<Listener>(rec);
    auto animator = object->AddComponent<Animator>(ControllerOf({first, second}));
    player.RunFrames(10);
    EXPECT_EQ(animator->PlayingClip(), first);
    EXPECT_EQ(rec.Take(), (std::vector<std::string>{"End@3"}));
    EXPECT_FALSE(animator->IsPlaying());
}

// Guards the pass against a handler that destroys the animator: no later event of that frame, no
// crash, and the pass goes on with the other animators.
TEST_F(Animation, HandlerDestroyingTheAnimatorEndsItsPlayback) {
    auto doomed = Animate(Clip(1.0f, WrapMode::Loop, {{0.2f, "Vanish"}, {0.2f, "Hit"}}));
    auto other = Animate(Clip(1.0f, WrapMode::Once, {{0.4f, "End"}}));
    player.RunFrames(5);
    EXPECT_EQ(rec.Take(), (std::vector<std::string>{"Vanish@2", "End@4"}));
    EXPECT_FALSE(IsAlive(doomed));
    EXPECT_TRUE(failures.empty());
}

// Guards the pass's cached stops: an event added while the clip plays is still delivered when passed,
// and a handler that starts many more animators (the pass's list grows under it) leaves the pass whole.
TEST_F(Animation, EventsAndAnimatorsAddedWhilePlayingAreSeen) {
    auto clip = Clip(1.0f, WrapMode::Once, {{0.2f, "Spawn"}, {1.0f, "End"}});
    auto object = SceneObject::Create("Animated");
    object->AddComponent<Listener>(rec);
    object->AddComponent<Spawner>(Clip(0.3f, WrapMode::Once, {}));
    auto animator = object->AddComponent<Animator>(ControllerOf({clip}));
    player.RunFrames(3);
    clip->AddEvent({0.6f, "Hit"});
    clip->AddEvent({0.1f, "Hit"});  // already passed
    player.RunFrames(7);
    EXPECT_EQ(rec.Take(), (std::vector<std::string>{"Hit@6", "End@10"}));
    EXPECT_NEAR(animator->ClipTime(), 1.0, 1e-9);
    EXPECT_EQ(SceneObject::Find("Spawned")->GetComponent<Animator>()->IsPlaying(), false);
}

// Guards the pass's order against advancing later animators early: a handler that disables a later
// animator leaves it where the frame found it, and one restarted by a handler plays from 0 in that frame.
// Idle animators follow, so the pass meets the three together with others.
TEST_F(Animation, HandlerChangingALaterAnimatorSeesItNotYetAdvanced) {
    auto meddling = Animate(Clip(1.0f, WrapMode::Loop, {{0.2f, "Meddle"}}));
    auto disabled = Animate(Clip(1.0f, WrapMode::Loop, {}));
    auto restarted = Animate(Clip(1.0f, WrapMode::Loop, {}));
    for (int i = 0; i < 13; ++i) {
        Animate(Clip(1.0f, WrapMode::Loop, {}));
    }
    meddling->GetSceneObject()->AddComponent<Meddler>(
        disabled, restarted, ControllerOf({Clip(1.0f, WrapMode::Once, {{0.0f, "Hit"}})}));
    player.RunFrames(2);
    EXPECT_EQ(rec.Take(), (std::vector<std::string>{"Hit@2"}));
    EXPECT_NEAR(disabled->ClipTime(), 0.1, 1e-9);
    EXPECT_NEAR(restarted->ClipTime(), 0.1, 1e-9);
    EXPECT_TRUE(failures.empty());
}

// A disabled animator keeps its place; one without a controller or clips plays nothing.
TEST_F(Animation, DisabledOrEmptyAnimatorsDoNotAdvance) {
    auto animator = Animate(Clip(1.0f, WrapMode::Once, {{0.5f, "End"}}));
    player.RunFrames(2);
    animator->SetEnabled(false);
    player.RunFrames(5);
    EXPECT_NEAR(animator->ClipTime(), 0.2, 1e-9);
    animator->SetEnabled(true);
    player.RunFrames(3);
    EXPECT_EQ(rec.Take(), (std::vector<std::string>{"End@10"}));

    auto bare = SceneObject::Create("Bare")->AddComponent<Animator>();
    auto empty = SceneObject::Create("Empty")->AddComponent<Animator>(ControllerOf({}));
    player.RunFrames(2);
    EXPECT_FALSE(bare->IsPlaying());
    EXPECT_FALSE(empty->IsPlaying());
    EXPECT_EQ(empty->PlayingClip(), nullptr);
}

TEST_F(Animation, NegativeClipLengthIsRejected) {
    EXPECT_THROW(AnimationClip(-1.0f), lang::ArgumentError);
}

}  // namespace
}  // namespace gh::engine::testkit
