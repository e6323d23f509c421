/*
 * Several threads fill one event with handlers and later empty it, while another thread keeps
 * raising whatever list it loads. Two barriers split the run into phases, so the main thread can
 * count and invoke the full list after the last Add and before the first Remove.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <thread>
#include <vector>

#include "platform/lang/AtomicDelegate.hpp"

namespace gh::lang {
namespace {

// Guards: concurrent Add and Remove lose no change, while raising from another thread sees only
// whole lists.
TEST(AtomicDelegate, ConcurrentChangesAreNotLost) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 300;
    AtomicDelegate<void(std::int32_t)> event;
    std::vector<std::atomic<int>> calls(kThreads);
    std::vector<Delegate<void(std::int32_t)>> handlers;
    for (int t = 0; t < kThreads; ++t) {
        handlers.emplace_back([&calls, t](std::int32_t n) { calls[static_cast<std::size_t>(t)] += n; });
    }

    // One more than the changers, because the main thread arrives at both barriers too.
    std::barrier added(kThreads + 1);
    std::barrier checked(kThreads + 1);
    std::atomic<bool> stop{false};
    std::thread raiser([&] {
        while (!stop.load()) {
            if (auto d = event.Load()) {
                // Raising with 0 adds nothing to the counters, so this thread can run throughout
                // without disturbing the exact counts.
                d.Invoke(0);
            }
        }
    });
    std::vector<std::thread> changers;
    for (int t = 0; t < kThreads; ++t) {
        changers.emplace_back([&, t] {
            const auto& mine = handlers[static_cast<std::size_t>(t)];
            for (int i = 0; i < kRounds; ++i) {
                event.Add(mine);
            }
            added.arrive_and_wait();
            checked.arrive_and_wait();
            for (int i = 0; i < kRounds; ++i) {
                event.Remove(mine);
            }
        });
    }
    added.arrive_and_wait();
    const auto all = event.Load();
    EXPECT_EQ(all.MemberCount(), static_cast<std::size_t>(kThreads * kRounds));
    // The list holds 4 * 300 = 1200 members, so each counter must reach exactly 300.
    all.Invoke(1);
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(calls[static_cast<std::size_t>(t)].load(), kRounds) << "handler " << t;
    }
    checked.arrive_and_wait();
    for (auto& th : changers) {
        th.join();
    }
    stop = true;
    raiser.join();
    EXPECT_TRUE(event.Load().IsNull());
    // Removing from an already empty event must leave it null.
    event.Remove(handlers[0]);
    EXPECT_TRUE(event.Load().IsNull());
}

}  // namespace
}  // namespace gh::lang
