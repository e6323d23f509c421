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

// Yields `next` at every step; counts its steps.
class YieldsNext final : public lang::Object, public lang::IEnumerator {
  public:
    bool MoveNext() override {
        ++steps;
        return true;
    }
    Value Current() const override { return next; }
    void Reset() override {}
    Value next;
    int steps = 0;
};

TEST_F(Routines, NestingAnEnumeratorOfTheSameNestFails) {
    // Guards the nest check for the running enumerator itself and for one below it: the routine ends
    // at that yield, with the failure reported, each enumerator having stepped once.
    auto outer = std::make_shared<YieldsNext>();
    auto inner = std::make_shared<YieldsNext>();
    const struct {
        const char* name;
        Ref<YieldsNext> yieldedByOuter;
        Ref<YieldsNext> yieldedByInner;
    } cases[] = {{"itself", outer, nullptr}, {"the one below", inner, outer}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        outer->next = Value(lang::ObjectRef(c.yieldedByOuter));
        inner->next = c.yieldedByInner ? Value(lang::ObjectRef(c.yieldedByInner)) : Value();
        failures.clear();
        outer->steps = inner->steps = 0;
        EXPECT_TRUE(host->StartRoutine(outer)->IsDone());
        EXPECT_EQ(outer->steps, 1);
        EXPECT_EQ(inner->steps, c.yieldedByInner ? 1 : 0);
        ASSERT_EQ(failures.size(), 1u);
        EXPECT_NE(failures[0].message.find("already running in this routine"), std::string::npos);
    }
    outer->next = Value();  // no cycle left
    inner->next = Value();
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

// Runs a test's action once, in frame 1: from the routine's step (after recording it) or from the
// KeepWaiting of the instruction the routine waits on (before the step).
struct Trigger {
    std::function<void()> action;
    bool fromWait = false;
    bool resume = true;

    void Fire(bool inWait) {
        if (action && inWait == fromWait && Time::FrameCount() == 1) {
            std::exchange(action, {})();
        }
    }
};

// Records "<tag><n>@<frame>" at each step and waits through a WaitUntil that asks `trigger`.
Ref<Coroutine> Ticking(Recorder& rec, std::string tag, int* destroyed, Trigger* trigger = nullptr) {
    FrameGuard guard{destroyed};
    for (int n = 1;; ++n) {
        rec.Add(At(tag + std::to_string(n)));
        if (trigger != nullptr) {
            trigger->Fire(false);
        }
        co_yield std::make_shared<WaitUntil>([trigger] {
            if (trigger == nullptr) {
                return true;
            }
            trigger->Fire(true);
            return trigger->resume;  // reads the capture after the action: the wait must still exist
        });
    }
}

TEST(RoutineList, ChangingItDuringAPhaseKeepsEveryOtherSchedule) {
    // Guards the runner's walk over the routine list while a step or a wait changes it: routines
    // before or after the changer stopped or their components or objects destroyed, a routine started,
    // the changer stopping itself or losing its owner. Every other routine keeps its one step per
    // frame, started ones wait for the next frame, and every frame of a stopped routine is released.
    struct Slot {
        Ref<Host> host;
        Ref<Routine> routine;
    };
    struct Case {
        const char* name;
        std::function<void(Slot* slots, Ref<Routine>& started)> action;
        std::vector<std::string> fromStep;
        std::vector<std::string> fromWait;
    };
    const Case cases[] = {
        {"stop an earlier routine", [](Slot* s, Ref<Routine>&) { s[0].host->StopRoutine(s[0].routine); },
         Events({"a2@1 b2@1 c2@1", "b3@2 c3@2"}), Events({"a2@1 b2@1 c2@1", "b3@2 c3@2"})},
        {"stop a later routine", [](Slot* s, Ref<Routine>&) { s[2].host->StopRoutine(s[2].routine); },
         Events({"a2@1 b2@1", "a3@2 b3@2"}), Events({"a2@1 b2@1", "a3@2 b3@2"})},
        {"destroy a later routine's component", [](Slot* s, Ref<Routine>&) { s[2].host->Destroy(); },
         Events({"a2@1 b2@1", "a3@2 b3@2"}), Events({"a2@1 b2@1", "a3@2 b3@2"})},
        {"destroy a later routine's object",
         [](Slot* s, Ref<Routine>&) { s[2].host->GetSceneObject()->Destroy(); },
         Events({"a2@1 b2@1", "a3@2 b3@2"}), Events({"a2@1 b2@1", "a3@2 b3@2"})},
        {"destroy an earlier routine's object",
         [](Slot* s, Ref<Routine>&) { s[0].host->GetSceneObject()->Destroy(); },
         Events({"a2@1 b2@1 c2@1", "b3@2 c3@2"}), Events({"a2@1 b2@1 c2@1", "b3@2 c3@2"})},
        {"stop every routine",
         [](Slot* s, Ref<Routine>&) {
             for (int i = 0; i < 3; ++i)
                 s[i].host->StopAllRoutines();
         },
         Events({"a2@1 b2@1"}), Events({"a2@1"})},
        {"stop itself", [](Slot* s, Ref<Routine>&) { s[1].host->StopRoutine(s[1].routine); },
         Events({"a2@1 b2@1 c2@1", "a3@2 c3@2"}), Events({"a2@1 c2@1", "a3@2 c3@2"})},
        {"destroy its own component", [](Slot* s, Ref<Routine>&) { s[1].host->Destroy(); },
         Events({"a2@1 b2@1 c2@1", "a3@2 c3@2"}), Events({"a2@1 c2@1", "a3@2 c3@2"})},
        {"destroy its own object", [](Slot* s, Ref<Routine>&) { s[1].host->GetSceneObject()->Destroy(); },
         Events({"a2@1 b2@1 c2@1", "a3@2 c3@2"}), Events({"a2@1 c2@1", "a3@2 c3@2"})},
        {"start a routine",
         {},
         Events({"a2@1 b2@1 d1@1 c2@1", "a3@2 b3@2 c3@2 d2@2"}),
         Events({"a2@1 d1@1 b2@1 c2@1", "a3@2 b3@2 c3@2 d2@2"})},
        {"start a routine and stop its starter",
         [](Slot* s, Ref<Routine>&) { s[1].host->StopRoutine(s[1].routine); },
         Events({"a2@1 b2@1 d1@1 c2@1", "a3@2 c3@2 d2@2"}), Events({"a2@1 d1@1 c2@1", "a3@2 c3@2 d2@2"})},
    };
    for (const bool fromWait : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (fromWait ? " (from a wait)" : " (from a step)"));
            LogCapture log;
            Recorder rec;
            int destroyed = 0;
            Trigger trigger;
            Player player(DeterministicOptions());
            Slot slots[3];
            Ref<Routine> started;
            const bool starts = std::string_view(c.name).starts_with("start");
            trigger.fromWait = fromWait;
            trigger.action = [&] {
                if (starts) {
                    started = slots[1].host->StartRoutine(Ticking(rec, "d", &destroyed));
                }
                if (c.action) {
                    c.action(slots, started);
                }
            };
            for (int i = 0; i < 3; ++i) {
                slots[i].host = SceneObject::Create("Host")->AddComponent<Host>();
                const std::string tag(1, static_cast<char>('a' + i));
                slots[i].routine =
                    slots[i].host->StartRoutine(Ticking(rec, tag, &destroyed, i == 1 ? &trigger : nullptr));
            }
            EXPECT_EQ(rec.Take(), Events({"a1@0 b1@0 c1@0"}));
            player.RunFrames(2);
            EXPECT_EQ(rec.Take(), fromWait ? c.fromWait : c.fromStep);
            for (auto& slot : slots) {
                if (IsAlive(slot.host)) {
                    slot.host->GetSceneObject()->Destroy();
                }
            }
            EXPECT_EQ(destroyed, starts ? 4 : 3) << "every frame is released once its routine stopped";
            EXPECT_TRUE(log.Errors().empty());
        }
    }
}

// A wait whose release runs code: here it starts routines on a component.
class StartsOnRelease final : public CustomYieldInstruction {
  public:
    StartsOnRelease(Ref<Host> host, Recorder& rec) : host_(std::move(host)), rec_(rec) {}
    ~StartsOnRelease() override {
        rec_.Add(At("released"));
        for (int i = 0; i < 64 && IsAlive(host_); ++i) {
            host_->StartRoutine(Yielding(rec_, Value(), 0));
        }
    }
    bool KeepWaiting() override { return false; }

  private:
    Ref<Host> host_;
    Recorder& rec_;
};

Ref<Coroutine> WaitOnce(Recorder& rec, Ref<CustomYieldInstruction> wait) {
    co_yield std::move(wait);
    rec.Add(At("resumed"));
}

TEST(RoutineList, AnEndedRoutineReleasesItsLastWaitWhenItEnds) {
    // Guards that an ended routine holds nothing that runs code when it goes. Its last wait used to
    // be released while a routine list was being erased (its component's on the next start, or the
    // engine's at the end of the phase once its component had gone), and routines started by that
    // release grew the list under the erase.
    struct Case {
        const char* name;
        bool destroyOwnerLaterInTheFrame;
    };
    const Case cases[] = {
        {"its component starts again", false},
        {"its component goes in the frame it ended", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        Recorder rec;
        int destroyedFrames = 0;
        Player player(DeterministicOptions());
        auto host = SceneObject::Create("Host")->AddComponent<Host>();
        auto owner = SceneObject::Create("Owner")->AddComponent<Host>();
        owner->StartRoutine(WaitOnce(rec, std::make_shared<StartsOnRelease>(host, rec)));
        if (c.destroyOwnerLaterInTheFrame) {
            host->StartRoutine(Letters(rec, &destroyedFrames, [owner] { owner->Destroy(); }));
        }
        player.Step();
        auto events = rec.Take();
        std::erase(events, "a");
        std::erase(events, "b");
        std::vector<std::string> expected = Events({"resumed@1 released@1"});
        expected.insert(expected.end(), 64, "end@1");
        EXPECT_EQ(events, expected) << "the wait is released in the step that ends its routine";
        if (IsAlive(owner)) {
            owner->StartRoutine(Yielding(rec, Value(), 0));
            EXPECT_EQ(rec.Take(), Events({"end@1"}));
        }
        EXPECT_TRUE(log.Errors().empty());
    }
}

}  // namespace
}  // namespace gh::engine::testkit
