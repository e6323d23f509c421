// Routines: first step inside the start call, every wait kind, nesting, failures, stopping and the
// lifetime of coroutine frames when routines or their components go.
#include <gtest/gtest.h>

#include "platform/engine/Routine.hpp"
#include "platform/engine/Time.hpp"
#include "platform/engine/YieldInstruction.hpp"
#include "platform/lang/Coroutine.hpp"
#include "tests/platform/engine/Probe.hpp"

namespace gh::engine::testkit {
namespace {

using lang::Coroutine;
using lang::Ref;
using lang::Value;

class Host : public Component {};

class Routines : public EngineFixture {
  protected:
    Ref<Host> host = SceneObject::Create("Host")->AddComponent<Host>();
};

std::string At(std::string_view what) {
    return std::string(what) + "@" + std::to_string(Time::FrameCount());
}

Ref<Coroutine> Yielding(Recorder& rec, Value wait, int steps = 2) {
    for (int i = 0; i < steps; ++i) {
        rec.Add(At("step"));
        co_yield wait;
    }
    rec.Add(At("end"));
}

TEST_F(Routines, FirstStepRunsInsideTheStartCall) {
    // Guards that StartRoutine steps at once and later steps come one per frame, never twice in one.
    player.RunFrames(2);
    auto routine = host->StartRoutine(Yielding(rec, Value()));
    EXPECT_EQ(rec.Take(), Events({"step@2"}));
    EXPECT_FALSE(routine->IsDone());
    player.RunFrames(3);
    EXPECT_EQ(rec.Take(), Events({"step@3 end@4"}));
    EXPECT_TRUE(routine->IsDone());
}

TEST(RoutineWaits, ResumeWhenTheirConditionHolds) {
    // Guards each wait kind against the clocks: scaled (with time scale), real (own step), predicates.
    struct Case {
        const char* name;
        std::function<Value()> wait;
        float timeScale;
        double realStep;
        std::vector<std::string> expected;
    };
    bool flag = false;
    const Case cases[] = {
        {"next frame", [] { return Value(); }, 1.0f, 0.1, Events({"step@0 step@1 end@2"})},
        {"any other value is next frame", [] { return Value(std::int32_t{5}); }, 1.0f, 0.1,
         Events({"step@0 step@1 end@2"})},
        {"scaled seconds", [] { return Value(std::make_shared<WaitForSeconds>(0.3f)); }, 1.0f, 0.1,
         Events({"step@0 step@3 end@6"})},
        {"scaled seconds at half speed", [] { return Value(std::make_shared<WaitForSeconds>(0.3f)); }, 0.5f,
         0.1, Events({"step@0 step@6 end@12"})},
        {"real seconds ignore the time scale",
         [] { return Value(std::make_shared<WaitForSecondsRealtime>(0.5f)); }, 0.0f, 0.25,
         Events({"step@0 step@2 end@4"})},
        // The same instruction is yielded twice: the second wait is over at once, in the next frame.
        {"wait until", [&] { return Value(std::make_shared<WaitUntil>([&] { return flag; })); }, 1.0f, 0.1,
         Events({"step@0 step@3 end@4"})},
        {"wait while", [&] { return Value(std::make_shared<WaitWhile>([&] { return !flag; })); }, 1.0f, 0.1,
         Events({"step@0 step@3 end@4"})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        Recorder rec;
        Player player(DeterministicOptions());
        player.SetRealTimeStep(c.realStep);
        Time::SetTimeScale(c.timeScale);
        flag = false;
        auto host = SceneObject::Create("Host")->AddComponent<Host>();
        host->StartRoutine(Yielding(rec, c.wait()));
        for (int frame = 1; frame <= 14; ++frame) {
            flag = frame >= 3;
            player.Step();
        }
        EXPECT_EQ(rec.Take(), c.expected);
    }
}

Ref<Coroutine> Inner(Recorder& rec) {
    rec.Add(At("inner1"));
    co_yield Value();
    rec.Add(At("inner2"));
    co_yield std::make_shared<WaitForSeconds>(0.2f);
    rec.Add(At("innerEnd"));
}

Ref<Coroutine> Outer(Recorder& rec) {
    rec.Add(At("outer1"));
    co_yield Inner(rec);
    rec.Add(At("outer2"));
    co_yield Value();
    rec.Add(At("outerEnd"));
}

TEST_F(Routines, NestedEnumeratorRunsInsideAndTheOuterResumesWhenItEnds) {
    // Guards nesting: the inner routine starts within the outer's step, its waits apply, and the outer
    // continues in the same step that ends the inner one.
    auto routine = host->StartRoutine(Outer(rec));
    EXPECT_EQ(rec.Take(), Events({"outer1@0 inner1@0"}));
    player.RunFrames(5);
    EXPECT_EQ(rec.Take(), Events({"inner2@1 innerEnd@3 outer2@3 outerEnd@4"}));
    EXPECT_TRUE(routine->IsDone());
}

Ref<Coroutine> AwaitRoutine(Recorder& rec, Ref<Routine> other) {
    co_yield other;
    rec.Add(At("awaited"));
}

TEST_F(Routines, YieldingAHandleWaitsForThatRoutine) {
    // Guards waiting on another routine's handle: resumes in the first frame after it ended.
    auto worker = host->StartRoutine(Yielding(rec, Value(std::make_shared<WaitForSeconds>(0.2f)), 1));
    host->StartRoutine(AwaitRoutine(rec, worker));
    player.RunFrames(4);
    EXPECT_EQ(rec.Take(), Events({"step@0 end@2 awaited@3"}));
}

Ref<Coroutine> FailAtStep(Recorder& rec, int failingStep) {
    for (int i = 1;; ++i) {
        if (i == failingStep) {
            throw lang::InvalidOperationError("routine broke");
        }
        rec.Add(At("ok"));
        co_yield Value();
    }
}

TEST_F(Routines, FailingStepEndsOnlyThatRoutineAndIsReported) {
    // Guards containment: a throwing step, the first included, is logged and observed, not passed on,
    // and other routines and the frame go on.
    Ref<Routine> failsAtOnce;
    ASSERT_NO_THROW(failsAtOnce = host->StartRoutine(FailAtStep(rec, 1)));
    EXPECT_TRUE(failsAtOnce->IsDone());
    auto failsLater = host->StartRoutine(FailAtStep(rec, 3));
    Recorder other;
    auto survivor = host->StartRoutine(Yielding(other, Value(), 5));
    player.RunFrames(4);
    EXPECT_TRUE(failsLater->IsDone());
    EXPECT_EQ(rec.Take(), Events({"ok@0 ok@1"}));
    EXPECT_EQ(other.Events().size(), 5u);
    ASSERT_EQ(failures.size(), 2u);
    for (const auto& f : failures) {
        EXPECT_EQ(f.component, host);
        EXPECT_EQ(f.message, "routine broke");
    }
    EXPECT_EQ(log.Errors().size(), 2u);
    EXPECT_TRUE(log.HasError("routine broke"));
}

// Counts the destruction of the coroutine frames that hold one.
struct FrameGuard {
    int* destroyed;
    ~FrameGuard() { ++*destroyed; }
};

Ref<Coroutine> Letters(Recorder& rec, int* destroyed, std::function<void()> atStep2) {
    FrameGuard guard{destroyed};
    rec.Add("a");
    co_yield Value();
    if (atStep2) {
        atStep2();
    }
    rec.Add("b");
    co_yield Value();
    rec.Add("c");
}

TEST_F(Routines, StoppingEndsRoutinesAndReleasesTheirFrames) {
    // Guards stop by handle, stop all (also from inside a step), another component's handle having
    // no effect, and that stopped frames are destroyed (a step that stops itself finishes first).
    struct Case {
        const char* name;
        std::function<void(const Ref<Routine>& first)> beforeFrame1;
        std::function<void()> inFirstRoutinesSecondStep;
        std::vector<std::string> expected;
        int framesDestroyedAfterFrame1;
    };
    const Case cases[] = {
        {"stop one by handle",
         [this](const Ref<Routine>& first) { host->StopRoutine(first); },
         {},
         Events({"a a b c"}),
         1},
        {"another component's handle",
         [](const Ref<Routine>& first) {
             SceneObject::Create("Other")->AddComponent<Host>()->StopRoutine(first);
         },
         {},
         Events({"a a b b c c"}),
         0},
        {"stop all", [this](const Ref<Routine>&) { host->StopAllRoutines(); }, {}, Events({"a a"}), 2},
        {"stop all from inside a step", {}, [this] { host->StopAllRoutines(); }, Events({"a a b"}), 2},
        {"destroy the component from inside a step", {}, [this] { host->Destroy(); }, Events({"a a b"}), 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int destroyed = 0;
        auto first = host->StartRoutine(Letters(rec, &destroyed, c.inFirstRoutinesSecondStep));
        auto second = host->StartRoutine(Letters(rec, &destroyed, {}));
        if (c.beforeFrame1) {
            c.beforeFrame1(first);
        }
        player.Step();
        EXPECT_EQ(destroyed, c.framesDestroyedAfterFrame1);
        player.RunFrames(2);
        EXPECT_EQ(destroyed, 2) << "every frame is gone once its routine stopped or ended";
        EXPECT_EQ(rec.Take(), c.expected);
        EXPECT_TRUE(first->IsDone());
        EXPECT_TRUE(second->IsDone());
        if (!IsAlive(host)) {
            host = SceneObject::Create("Host")->AddComponent<Host>();
        }
    }
    EXPECT_TRUE(failures.empty());
}

TEST_F(Routines, StartOnAnUnusableComponentRaises) {
    // Guards the StartRoutine contract for null enumerators, detached and destroyed components.
    EXPECT_THROW(host->StartRoutine(nullptr), lang::ArgumentNullError);
    auto detached = std::make_shared<Host>();
    EXPECT_THROW(detached->StartRoutine(Yielding(rec, Value())), lang::InvalidOperationError);
    host->Destroy();
    EXPECT_THROW(host->StartRoutine(Yielding(rec, Value())), lang::InvalidOperationError);
    EXPECT_TRUE(rec.Events().empty());
}

}  // namespace
}  // namespace gh::engine::testkit
