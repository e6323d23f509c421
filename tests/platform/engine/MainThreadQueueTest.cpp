// Worker threads posting to the main thread's context: every callback runs on the main thread, during
// a frame, in each worker's posting order.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/engine/Time.hpp"
#include "tests/support/EngineFixture.hpp"

namespace gh::engine::testkit {
namespace {

class MainThreadQueueThreads : public EngineFixture {};

TEST_F(MainThreadQueueThreads, WorkerPostsRunOnTheMainThreadInOrder) {
    // Guards the hand-over from workers: callbacks posted from other threads run inside frames on the
    // main thread, none lost, each worker's order kept.
    constexpr int kWorkers = 4;
    constexpr int kPosts = 250;
    lang::SynchronizationContext* context = lang::SynchronizationContext::Current();
    ASSERT_NE(context, nullptr);
    const auto mainThread = std::this_thread::get_id();
    std::vector<std::vector<int>> seen(kWorkers);
    int offMainThread = 0;
    int outsideFrames = 0;
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w) {
        workers.emplace_back([&, w] {
            for (int i = 0; i < kPosts; ++i) {
                context->Post([&, w, i] {
                    offMainThread += std::this_thread::get_id() != mainThread;
                    outsideFrames += Time::FrameCount() == 0;
                    seen[w].push_back(i);
                });
            }
        });
    }
    std::atomic<bool> joined{false};
    std::thread joiner([&] {
        for (auto& t : workers) {
            t.join();
        }
        joined = true;
    });
    const bool done = player.RunUntil(
        [&] {
            std::size_t total = 0;
            for (const auto& s : seen) {
                total += s.size();
            }
            if (joined && total == kWorkers * kPosts) {
                return true;
            }
            // Frames cost nothing here: give loaded machines' workers time to post (about 10 s at most).
            std::this_thread::sleep_for(std::chrono::microseconds(100));
            return false;
        },
        100000);
    joiner.join();
    ASSERT_TRUE(done);
    EXPECT_EQ(offMainThread, 0);
    EXPECT_EQ(outsideFrames, 0);
    for (const auto& s : seen) {
        ASSERT_EQ(s.size(), static_cast<std::size_t>(kPosts));
        EXPECT_TRUE(std::is_sorted(s.begin(), s.end()));
    }
}

}  // namespace
}  // namespace gh::engine::testkit
