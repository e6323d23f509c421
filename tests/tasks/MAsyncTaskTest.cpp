// The task state machine in deterministic frames: when OnStart and the end steps run, what a stop,
// a failure or a restart does to them, the callback lists, the typed variants and the singleton's
// absence or hand-over. Each timeline entry is "<event>@<frame>".
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "tests/tasks/TaskFixture.hpp"

namespace gh::tasks::test {
namespace {

using lang::Ref;
using Events = std::vector<std::string>;

class TaskTest : public TaskFixture {
  protected:
    Ref<ProbeTask> NewTask() { return std::make_shared<ProbeTask>(rec); }
    // Adds finished callbacks that record "<name>" with the task's Success, and a progress callback.
    void Watch(const Ref<ProbeTask>& task) {
        task->AddOnFinished(MAsyncTask::FinishedCallback(
            [this, t = task.get()] { rec.Add(At(t->Success ? "finished ok" : "finished failed")); }));
        task->AddOnProgress(
            MAsyncTask::ProgressCallback([this](float p) { rec.Add(At("progress " + std::to_string(p))); }));
    }
};

TEST_F(TaskTest, StartNowAndStartNextFrameRunOnStartAtTheirFrames) {
    // Guards the start: now runs OnStart inside the call, next frame runs it one frame later; both
    // report progress 0 first, and a finish inside OnStart ends the run one frame after it.
    struct Case {
        bool nextFrame;
        Events events;
    };
    const Case cases[] = {
        {false,
         {"progress 0.000000@0", "OnStart@0", "progress 1.000000@1", "finished ok@1", "OnStop@1",
          "OnDispose@1"}},
        {true,
         {"progress 0.000000@1", "OnStart@1", "progress 1.000000@2", "finished ok@2", "OnStop@2",
          "OnDispose@2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.nextFrame);
        auto task = NewTask();
        task->finishOnStart = 1;
        const int base = engine::Time::FrameCount();
        Watch(task);
        EXPECT_EQ(task->Start(c.nextFrame), task);
        EXPECT_EQ(task->busying(), c.nextFrame) << "a finish inside OnStart makes the task idle at once";
        player.RunFrames(3);
        Events expected;
        for (const std::string& e : c.events) {
            const auto at = e.find('@');
            expected.push_back(e.substr(0, at + 1) + std::to_string(base + std::stoi(e.substr(at + 1))));
        }
        EXPECT_EQ(rec.Take(), expected);
        EXPECT_FALSE(task->busying());
        EXPECT_TRUE(task->Success);
    }
}

TEST_F(TaskTest, StartOnABusyTaskChangesNothing) {
    // Guards the idle test of Start: a second start neither runs OnStart again nor starts a routine.
    auto task = NewTask();
    task->Start(false);
    EXPECT_EQ(task->Start(false), task);
    player.RunFrames(2);
    EXPECT_EQ(rec.Take(), Events{"OnStart@0"});
    task->Stop();
    player.RunFrames(1);
    EXPECT_EQ(rec.Take(), (Events{"OnStop@3", "OnDispose@3"}));
}

TEST_F(TaskTest, StopBeforeTheFirstStepEndsWithoutOnStart) {
    // Guards a stop in the frame of Start(true): the next step runs the end steps, OnStart never runs,
    // the progress callbacks see only the final value, and Success stays false.
    auto task = NewTask();
    Watch(task);
    task->Start(true);
    task->Stop();
    EXPECT_FALSE(task->busying());
    player.RunFrames(2);
    EXPECT_EQ(rec.Take(), (Events{"progress 1.000000@1", "finished failed@1", "OnStop@1", "OnDispose@1"}));
}

TEST_F(TaskTest, BlockIfErrorKeepsAFailedTaskRunningUntilStop) {
    // Guards the blocking failure: no callback fires and the task stays busy; Stop then ends it with
    // Success false. A failure without the flag ends it at once.
    for (const bool block : {true, false}) {
        SCOPED_TRACE(block);
        auto task = NewTask();
        task->BlockIfError = block;
        task->Start(false);
        Watch(task);
        rec.Take();
        task->Finish(false);
        player.RunFrames(3);
        EXPECT_EQ(task->busying(), block);
        if (block) {
            EXPECT_TRUE(rec.Take().empty());
            task->Stop();
            player.RunFrames(1);
        }
        const Events events = rec.Take();
        ASSERT_EQ(events.size(), 4u);
        EXPECT_TRUE(events[1].starts_with("finished failed@"));
    }
}

TEST_F(TaskTest, ProgressIsScaledByTheWeight) {
    // Guards the weight: start reports 0, a report of 0.5 gives 0.25, the end gives the weight itself.
    auto task = NewTask();
    task->progressWeight = 0.5f;
    Watch(task);
    task->Start(false);
    task->Report(0.5f);
    EXPECT_FLOAT_EQ(task->progress, 0.25f);
    task->Finish(true);
    player.RunFrames(1);
    const Events events = rec.Take();
    EXPECT_EQ(events[0], "progress 0.000000@0");
    EXPECT_EQ(events[2], "progress 0.250000@0");
    EXPECT_EQ(events[3], "progress 0.500000@1");
    EXPECT_FLOAT_EQ(task->progress, 0.5f);
}

TEST_F(TaskTest, ReAddingACallbackMovesItToTheEnd) {
    // Guards add as remove-then-append: a, b, a fires b then a, once each; removing takes it out; a
    // null callback changes nothing.
    auto task = NewTask();
    const MAsyncTask::FinishedCallback a([this] { rec.Add("a"); });
    const MAsyncTask::FinishedCallback b([this] { rec.Add("b"); });
    const MAsyncTask::TaskCallback c([this](const Ref<MAsyncTask>&) { rec.Add("c"); });
    const MAsyncTask::TaskCallback d(
        [this](const Ref<MAsyncTask>& t) { rec.Add(t->Success ? "d ok" : "d"); });
    task->AddOnFinished(a)->AddOnFinished(b)->AddOnFinished(a)->AddOnFinished(MAsyncTask::FinishedCallback());
    task->AddOnFinished(c)->AddOnFinished(d)->RemoveOnFinished(c)->RemoveOnFinished(c);
    task->Start(false);
    rec.Take();
    task->Finish(true);
    player.RunFrames(1);
    EXPECT_EQ(rec.Take(), (Events{"b", "a", "d ok", "OnStop@1", "OnDispose@1"}));
}

TEST_F(TaskTest, ConcurrentAddsOfOneCallbackKeepItOnce) {
    // Guards the single swap of an add: threads adding the same callback at once never leave it twice.
    for (int round = 0; round < 20; ++round) {
        auto task = NewTask();
        int calls = 0;
        const MAsyncTask::FinishedCallback a([&calls] { ++calls; });
        std::vector<std::thread> threads;
        for (int i = 0; i < 4; ++i) {
            threads.emplace_back([&] {
                for (int k = 0; k < 200; ++k) {
                    task->AddOnFinished(a);
                }
            });
        }
        for (auto& t : threads) {
            t.join();
        }
        task->Start(false);
        task->Finish(true);
        player.RunFrames(1);
        ASSERT_EQ(calls, 1) << "round " << round;
    }
}

TEST_F(TaskTest, ACallbackThatRestartsTheTaskHasTheLaterEndStepsActOnTheNewRun) {
    // Guards the end sequence against a restart from the first list: the second list, OnStop, the
    // clearing and OnDispose follow on the new run, so a callback added for it is cleared unfired.
    auto task = NewTask();
    task->AddOnFinished(MAsyncTask::FinishedCallback([this, t = task.get()] {
        rec.Add(At("restart"));
        t->Start(true);
        t->AddOnFinished(MAsyncTask::FinishedCallback([this] { rec.Add("new run's callback"); }));
    }));
    task->Start(false);
    task->Finish(true);
    player.RunFrames(1);
    EXPECT_TRUE(task->busying());
    player.RunFrames(1);
    task->Finish(true);
    player.RunFrames(2);
    EXPECT_EQ(rec.Take(), (Events{"OnStart@0", "restart@1", "OnStop@1", "OnDispose@1", "OnStart@2",
                                  "OnStop@3", "OnDispose@3"}));
}

TEST_F(TaskTest, StopAndStartBeforeTheNextStepLeaveTwoRoutinesAndTheEndStepsRunTwice) {
    // Guards the double routine: the stopped run's end steps never run on their own; once the new run
    // ends, one routine runs the end steps with the callbacks and the other once more without them.
    auto task = NewTask();
    task->Start(false);
    task->Stop();
    task->Start(true);
    task->AddOnFinished(MAsyncTask::FinishedCallback([this] { rec.Add(At("finished")); }));
    player.RunFrames(1);
    task->Finish(true);
    player.RunFrames(2);
    EXPECT_EQ(rec.Take(), (Events{"OnStart@0", "OnStart@1", "finished@2", "OnStop@2", "OnDispose@2",
                                  "OnStop@2", "OnDispose@2"}));
}

TEST_F(TaskTest, AFailingCallbackLeavesTheLaterEndStepsUndone) {
    // Guards failure in the end steps: reported by the engine, the later callbacks, OnStop and
    // OnDispose do not run, and the task is idle and can start again.
    auto task = NewTask();
    task->AddOnFinished(MAsyncTask::FinishedCallback([] { throw lang::InvalidOperationError("boom"); }));
    task->AddOnFinished(MAsyncTask::TaskCallback([this](const Ref<MAsyncTask>&) { rec.Add("second list"); }));
    task->Start(false);
    task->Finish(true);
    player.RunFrames(2);
    EXPECT_EQ(rec.Take(), Events{"OnStart@0"});
    EXPECT_EQ(failures.size(), 1u);
    EXPECT_FALSE(task->busying());
    task->Start(false);
    EXPECT_EQ(rec.Take(), Events{"OnStart@2"});
}

TEST_F(TaskTest, TypedVariantsCastTheCallbackBeforeAndTheTaskAfterTheEffect) {
    // Guards the typed rules: a callback made for a narrower task raises and adds nothing; one made for
    // the task or a wider type is added (and removable by itself); a null one passes; the returned task
    // is cast after the effect.
    auto task = NewTask();
    const lang::Delegate<void(Ref<NarrowTask>)> narrow([this](const Ref<NarrowTask>&) { rec.Add("narrow"); });
    const MAsyncTask::TaskCallback exact([this](const Ref<MAsyncTask>&) { rec.Add("exact"); });
    const lang::Delegate<void(lang::ObjectRef)> wider(
        [this](const lang::ObjectRef& o) { rec.Add(o ? "wider" : "wider null"); });
    const lang::Delegate<void(lang::ObjectRef)> removed(
        [this](const lang::ObjectRef&) { rec.Add("removed"); });
    EXPECT_THROW(task->AddOnFinished<NarrowTask>(narrow), lang::InvalidCastError);
    EXPECT_EQ(task->AddOnFinished<ProbeTask>(exact), task);
    EXPECT_EQ(task->AddOnFinished<ProbeTask>(wider), task);
    EXPECT_EQ(task->AddOnFinished<ProbeTask>(removed), task);
    EXPECT_EQ(task->RemoveOnFinished<ProbeTask>(removed), task);
    EXPECT_EQ(task->AddOnFinished<ProbeTask>(lang::Delegate<void(Ref<MAsyncTask>)>()), task);
    EXPECT_THROW(task->AddOnFinished<NarrowTask>(MAsyncTask::FinishedCallback([this] { rec.Add("plain"); })),
                 lang::InvalidCastError);
    EXPECT_THROW(task->Start<NarrowTask>(false), lang::InvalidCastError);
    EXPECT_TRUE(task->busying()) << "the start took place before the cast failed";
    task->Finish(true);
    player.RunFrames(1);
    EXPECT_EQ(rec.Take(), (Events{"OnStart@0", "plain", "exact", "wider", "OnStop@1", "OnDispose@1"}));
}

TEST_F(TaskTest, WithoutASingletonStartFailsAndTheTaskStaysBusyUntilStop) {
    // Guards the missing singleton: the start raises after the status was set; Stop makes it idle with
    // no end steps, since no routine steps it.
    host::LifecycleSingleton::Ins.reset();
    for (const bool nextFrame : {false, true}) {
        auto task = NewTask();
        EXPECT_THROW(task->Start(nextFrame), lang::InvalidOperationError);
        EXPECT_TRUE(task->busying());
        task->Stop();
        EXPECT_FALSE(task->busying());
    }
    player.RunFrames(2);
    EXPECT_TRUE(rec.Take().empty());
}

TEST_F(TaskTest, StoppingEveryRoutineOnTheSingletonLeavesTheTaskBusyWithoutEndSteps) {
    // Guards the hand-over: no end step ever runs for the interrupted run; Stop makes the task idle and
    // a later Start begins a fresh run.
    auto task = NewTask();
    Watch(task);
    task->Start(false);
    rec.Take();
    singleton->StopAllRoutines();
    task->Finish(true);
    player.RunFrames(3);
    EXPECT_TRUE(rec.Take().empty());
    task->Stop();
    task->Start(false);
    EXPECT_EQ(rec.Take(), (Events{"progress 0.000000@3", "OnStart@3"})) << "the old run's callbacks stay";
}

}  // namespace
}  // namespace gh::tasks::test
