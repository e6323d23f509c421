// Asynchronous methods: the builder's first step, its resumption after an awaited worker task, the
// lifetime of the machine it resumes, where a method's failure is reported, and the task awaiter.
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/lang/AsyncMethod.hpp"
#include "platform/lang/Error.hpp"

namespace gh::lang {
namespace {

// A machine whose steps are the test's functions, run in order; it records the thread of each step.
class StepMachine final : public Object, public IAsyncStateMachine {
  public:
    using Step = std::function<void(StepMachine&)>;
    explicit StepMachine(std::vector<Step> steps) : steps_(std::move(steps)) {}

    void MoveNext() override {
        threads.push_back(std::this_thread::get_id());
        steps_.at(threads.size() - 1)(*this);
    }
    void SetStateMachine(Ref<IAsyncStateMachine>) override {}
    Ref<StepMachine> Self() { return std::static_pointer_cast<StepMachine>(shared_from_this()); }

    std::vector<std::thread::id> threads;

  private:
    std::vector<Step> steps_;
};

// A PostQueue as the calling thread's context, as the engine's main thread has.
class AsyncMethodTest : public ::testing::Test {
  protected:
    void SetUp() override { SynchronizationContext::SetCurrent(&queue_); }
    void TearDown() override { SynchronizationContext::SetCurrent(nullptr); }

    // Drains the queue; returns the errors its callbacks raised, as "Kind: message".
    std::vector<std::string> Drain() {
        std::vector<std::string> errors;
        queue_.Drain([&](std::exception_ptr e) {
            try {
                std::rethrow_exception(e);
            } catch (const Error& error) {
                errors.push_back(std::string(error.KindName()) + ": " + error.what());
            }
        });
        return errors;
    }

    PostQueue queue_;
};

// Guards that Start steps the machine inside the call, on the caller's thread, and keeps no reference.
TEST_F(AsyncMethodTest, StartRunsTheFirstStepInline) {
    auto builder = AsyncVoidMethodBuilder::Create();
    auto machine = std::make_shared<StepMachine>(std::vector<StepMachine::Step>{[](StepMachine&) {}});
    builder->Start(machine);
    ASSERT_EQ(machine->threads.size(), 1u);
    EXPECT_EQ(machine->threads[0], std::this_thread::get_id());
    EXPECT_EQ(machine.use_count(), 1);
    EXPECT_EQ(queue_.Pending(), 0u);
    EXPECT_THROW(builder->Start(nullptr), ArgumentNullError);
}

// Guards that the step after an await waits for the caller's context, not for the worker that ran the
// task, and that only the pending continuation keeps the machine: alive until the step, gone after it.
TEST_F(AsyncMethodTest, AwaitResumesOnTheCallersContextAndHoldsTheMachineUntilThen) {
    auto builder = AsyncVoidMethodBuilder::Create();
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    auto task = Task<void>::Run([released] { released.wait(); });
    Ref<TaskAwaiter> awaiter;
    auto machine = std::make_shared<StepMachine>(
        std::vector<StepMachine::Step>{[&](StepMachine& m) {
                                           awaiter = task->GetAwaiter();
                                           builder->AwaitOnCompleted(awaiter, m.Self());
                                       },
                                       [&](StepMachine&) {
                                           awaiter->GetResult();
                                           builder->SetResult();
                                       }});
    builder->Start(machine);
    std::weak_ptr<StepMachine> watched = machine;
    const StepMachine* seen = machine.get();
    machine.reset();
    ASSERT_FALSE(watched.expired()) << "the pending continuation must hold the machine";

    release.set_value();
    task->Wait();
    EXPECT_EQ(seen->threads.size(), 1u) << "the second step must wait for the context";
    // Runs in the same drain, after the continuation, while the drained callbacks still exist.
    bool expiredAfterStep = false;
    queue_.Post([&] { expiredAfterStep = watched.expired(); });
    EXPECT_TRUE(Drain().empty());
    EXPECT_TRUE(expiredAfterStep) << "the continuation must let the machine go after its step";
    EXPECT_THROW(
        builder->AwaitOnCompleted(nullptr, std::make_shared<StepMachine>(std::vector<StepMachine::Step>{})),
        ArgumentNullError);
}

// Guards the step order and thread when the awaited task has completed already, and the worker road
// without a context.
TEST_F(AsyncMethodTest, ResumptionThreadFollowsTheContext) {
    for (bool withContext : {true, false}) {
        SCOPED_TRACE(withContext ? "with a context" : "without a context");
        SynchronizationContext::SetCurrent(withContext ? &queue_ : nullptr);
        auto builder = AsyncVoidMethodBuilder::Create();
        auto task = Task<void>::Run([] {});
        task->Wait();
        std::promise<void> done;
        auto machine = std::make_shared<StepMachine>(std::vector<StepMachine::Step>{
            [&](StepMachine& m) { builder->AwaitOnCompleted(task->GetAwaiter(), m.Self()); },
            [&](StepMachine&) { done.set_value(); }});
        builder->Start(machine);
        if (withContext) {
            EXPECT_EQ(machine->threads.size(), 1u) << "a completed task still resumes through the context";
            Drain();
        }
        done.get_future().wait();
        ASSERT_EQ(machine->threads.size(), 2u);
        EXPECT_EQ(machine->threads[1] == std::this_thread::get_id(), withContext);
    }
}

// Guards that a method's failure is posted to the context current when the builder was made, also when
// the failing step runs on another thread, and reaches the queue's error handler as its own kind.
TEST_F(AsyncMethodTest, FailureReachesTheCreatorsContext) {
    auto builder = AsyncVoidMethodBuilder::Create();
    auto machine = std::make_shared<StepMachine>(std::vector<StepMachine::Step>{[](StepMachine&) {}});
    builder->SetStateMachine(machine);
    EXPECT_EQ(builder->StateMachine(), machine);
    std::thread([&] {
        builder->SetException(std::make_exception_ptr(FormatError("Failed to parse 'x': bad.")));
    }).join();
    EXPECT_EQ(builder->StateMachine(), nullptr) << "a completed method lets its machine go";
    EXPECT_EQ(Drain(), std::vector<std::string>{"FormatError: Failed to parse 'x': bad."});
    EXPECT_THROW(builder->SetException(nullptr), ArgumentNullError);
}

// Guards that the awaiter reports completion and that GetResult waits, then rethrows the work's error.
TEST_F(AsyncMethodTest, AwaiterWaitsAndRethrows) {
    for (bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "failing work" : "succeeding work");
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        auto task = Task<void>::Run([released, fails] {
            released.wait();
            if (fails) {
                throw NotSupportedError("Failed to run 'work': not here.");
            }
        });
        auto awaiter = task->GetAwaiter();
        EXPECT_FALSE(awaiter->IsCompleted());
        std::thread releaser([&] { release.set_value(); });
        if (fails) {
            EXPECT_THROW(awaiter->GetResult(), NotSupportedError);
        } else {
            EXPECT_NO_THROW(awaiter->GetResult());
        }
        EXPECT_TRUE(awaiter->IsCompleted());
        releaser.join();
    }
    EXPECT_THROW(TaskAwaiter(nullptr), ArgumentNullError);
}

}  // namespace
}  // namespace gh::lang
