// One domain entered from several threads: the domain's lock serialises them.
#include <atomic>
#include <thread>
#include <vector>

#include "platform/vm/DomainMutex.hpp"

#include "tests/platform/vm/VmFixture.hpp"

namespace gh::vm::test {
namespace {

using lang::Value;

// Guards the per-domain lock: a delegate invoked on a worker thread while the main thread calls the same
// domain by handle and by names.
TEST(DomainThreads, WorkerDelegateAndMainThreadShareOneDomain) {
    RegisterTestClasses();
    Ref<Domain> d = LoadFixture();
    d->Delegates().RegisterMethodDelegate({lang::TypeDesc::Named("string")});
    d->RunSource("count = 0; import('Test.Events').Listen(function(s) count = count + #s end)", "setup");
    ASSERT_EQ(Events::listeners.size(), 1u);
    lang::Delegate<void(lang::Text)> listener = Events::listeners[0];
    Events::listeners.clear();
    auto hero = d->Instantiate("Game.Hero", std::vector<Value>{std::int32_t{1000000}});
    auto hit = d->FindType("Game.Hero")->GetMethod("Hit", 1);
    constexpr int kCalls = 2000;
    std::atomic<bool> go{false};
    std::thread worker([&] {
        while (!go) {
        }
        for (int i = 0; i < kCalls; ++i) {
            listener.Invoke(lang::Text("ab"));
        }
    });
    go = true;
    std::vector<Value> one = {std::int32_t{1}};
    for (int i = 0; i < kCalls; ++i) {
        d->Invoke("Starter.Entry", "Enter", {}, {});
        d->Invoke(hit, Value(hero), one);
    }
    worker.join();
    EXPECT_EQ(hero->GetField("hp"), Value(std::int32_t{1000000 - 2 * kCalls}));
    EXPECT_EQ(d->RunSource("return count", "p"), Value(std::int32_t{2 * kCalls}));
    EXPECT_EQ(d->RunSource("return import('Starter.Entry').entered", "p"), Value(std::int32_t{kCalls}));
    EXPECT_EQ(d->StackDepth(), 0);
}

// Guards the lock itself: exclusion with re-entry under contention (a plain counter, checked by the
// thread sanitizer too), and hand-overs that complete while every thread keeps waiting for its turn.
TEST(DomainThreads, LockExcludesAndHandsOver) {
    DomainMutex mutex;
    long counter = 0;
    constexpr int kThreads = 4, kRounds = 5000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                std::lock_guard outer(mutex);
                std::lock_guard inner(mutex);
                ++counter;
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(counter, long{kThreads} * kRounds);
    // Strict alternation: each side waits for the other's turn while it holds nothing.
    int turn = 0;
    auto play = [&](int me) {
        for (int i = 0; i < 200;) {
            std::lock_guard hold(mutex);
            if (turn == me) {
                turn = 1 - me;
                ++i;
            }
        }
    };
    std::thread other(play, 1);
    play(0);
    other.join();
    EXPECT_EQ(turn, 0);
    EXPECT_TRUE(mutex.try_lock());
    std::thread probe([&] { EXPECT_FALSE(mutex.try_lock()); });
    probe.join();
    mutex.unlock();
}

}  // namespace
}  // namespace gh::vm::test
