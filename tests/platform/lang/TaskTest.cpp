#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/lang/Error.hpp"
#include "platform/lang/Task.hpp"
#include "platform/lang/Text.hpp"

namespace gh::lang {
namespace {

// Makes a PostQueue the calling thread's context for the test, as the engine's main thread has.
class TaskTest : public ::testing::Test {
  protected:
    void SetUp() override { SynchronizationContext::SetCurrent(&queue_); }
    void TearDown() override { SynchronizationContext::SetCurrent(nullptr); }

    std::size_t Drain() {
        return queue_.Drain([](std::exception_ptr e) { std::rethrow_exception(e); });
    }

    PostQueue queue_;
};

// Guards: the work runs on a worker, and the continuation waits for Drain on the caller's thread,
// whether it was attached before or after the task completed.
TEST_F(TaskTest, ContinuationRunsOnTheCallersContext) {
    for (bool attachAfterCompletion : {false, true}) {
        SCOPED_TRACE(attachAfterCompletion ? "attached after completion" : "attached while running");
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        std::thread::id workThread;
        auto task = Task<std::int32_t>::Run([&, released] {
            released.wait();
            workThread = std::this_thread::get_id();
            return 42;
        });
        std::thread::id continuationThread;
        std::int32_t seen = 0;
        auto attach = [&] {
            task->ContinueWith([&](Task<std::int32_t>& t) {
                continuationThread = std::this_thread::get_id();
                seen = t.Result();
            });
        };
        if (!attachAfterCompletion) {
            attach();
        }
        release.set_value();
        task->Wait();
        if (attachAfterCompletion) {
            attach();
        }
        EXPECT_EQ(task->Result(), 42);
        EXPECT_NE(workThread, std::this_thread::get_id());
        EXPECT_EQ(seen, 0) << "the continuation must wait for the context";
        EXPECT_EQ(Drain(), 1u);
        EXPECT_EQ(seen, 42);
        EXPECT_EQ(continuationThread, std::this_thread::get_id());
    }
}

// Guards the delay: completed at once for 0, not before its time otherwise, and then its continuation
// reaches the caller's context; a negative delay is refused.
TEST_F(TaskTest, DelayCompletesAfterItsTime) {
    EXPECT_TRUE(Task<void>::Delay(0)->IsCompleted());
    EXPECT_THROW(Task<void>::Delay(-1), ArgumentError);
    const auto start = std::chrono::steady_clock::now();
    auto later = Task<void>::Delay(40);
    auto sooner = Task<void>::Delay(10);
    EXPECT_FALSE(later->IsCompleted());
    bool continued = false;
    later->ContinueWith([&](Task<void>&) { continued = true; });
    sooner->Wait();
    EXPECT_FALSE(later->IsCompleted()) << "the later delay waits for its own time";
    later->Wait();
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(40));
    EXPECT_EQ(Drain(), 1u);
    EXPECT_TRUE(continued);
}

// Guards: the work's exception is carried, rethrown as its own kind by Result, in the continuation too.
TEST_F(TaskTest, FaultIsCarriedToResultAndContinuation) {
    auto task = Task<Text>::Run([]() -> Text { throw FormatError("Failed to parse 'x': bad."); });
    bool continued = false;
    task->ContinueWith([&](Task<Text>& t) {
        continued = true;
        EXPECT_TRUE(t.IsFaulted());
        EXPECT_THROW(t.Result(), FormatError);
    });
    task->Wait();
    EXPECT_EQ(task->Status(), TaskStatus::Faulted);
    EXPECT_THROW(task->Result(), FormatError);
    EXPECT_NE(task->Exception(), nullptr);
    Drain();
    EXPECT_TRUE(continued);

    auto done = Task<void>::Run([] {});
    done->Wait();
    EXPECT_EQ(done->Status(), TaskStatus::RanToCompletion);
    EXPECT_NO_THROW(done->Result());
    EXPECT_EQ(done->Exception(), nullptr);
    EXPECT_THROW(Task<void>::Run(nullptr), ArgumentNullError);
}

// Guards: without a context the continuation runs on a worker, and one that throws does not kill
// the pool.
TEST(Task, WithoutContextContinuesOnAWorker) {
    ASSERT_EQ(SynchronizationContext::Current(), nullptr);
    for (bool attachAfterCompletion : {false, true}) {
        auto task = Task<std::string>::Run([] { return std::string("w"); });
        if (attachAfterCompletion) {
            task->Wait();
        }
        std::promise<std::thread::id> ran;
        task->ContinueWith([&](Task<std::string>& t) {
            EXPECT_EQ(t.Result(), "w");
            ran.set_value(std::this_thread::get_id());
        });
        EXPECT_NE(ran.get_future().get(), std::this_thread::get_id());
    }
    testing::internal::CaptureStderr();
    auto throwing = Task<void>::Run([] {});
    throwing->ContinueWith([](Task<void>&) { throw InvalidOperationError("continuation failed"); });
    // Every worker must still be alive to run these.
    std::vector<Ref<Task<int>>> after;
    for (int i = 0; i < 16; ++i) {
        after.push_back(Task<int>::Run([i] { return i; }));
    }
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(after[static_cast<std::size_t>(i)]->Result(), i);
    }
    (void)testing::internal::GetCapturedStderr();
}

// Guards: tasks started from several threads each post to their own thread's context, exactly once.
TEST(Task, ManyTasksFromManyThreads) {
    constexpr int kThreads = 4;
    constexpr int kTasks = 50;
    std::vector<std::thread> threads;
    std::atomic<int> wrongThread{0};
    std::vector<int> sums(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            PostQueue queue;
            SynchronizationContext::SetCurrent(&queue);
            const auto self = std::this_thread::get_id();
            std::vector<Ref<Task<int>>> tasks;
            for (int i = 1; i <= kTasks; ++i) {
                tasks.push_back(Task<int>::Run([i] { return i; }));
                tasks.back()->ContinueWith([&, self](Task<int>& task) {
                    if (std::this_thread::get_id() != self) {
                        ++wrongThread;
                    }
                    sums[static_cast<std::size_t>(t)] += task.Result();
                });
            }
            for (auto& task : tasks) {
                task->Wait();
            }
            queue.Drain(nullptr);
            SynchronizationContext::SetCurrent(nullptr);
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    EXPECT_EQ(wrongThread.load(), 0);
    for (int sum : sums) {
        EXPECT_EQ(sum, kTasks * (kTasks + 1) / 2);
    }
}

}  // namespace
}  // namespace gh::lang
