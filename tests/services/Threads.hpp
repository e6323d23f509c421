// Runs one body on several threads released together, for the services' thread tests.
#pragma once

#include <functional>
#include <latch>
#include <thread>
#include <vector>

namespace gh::services::test {

// Starts `count` threads that each wait until all have started, then run `body`; joins them all.
inline void RunTogether(int count, const std::function<void()>& body) {
    std::latch start(count);
    std::vector<std::thread> threads;
    for (int t = 0; t < count; ++t) {
        threads.emplace_back([&] {
            start.arrive_and_wait();
            body();
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
}

}  // namespace gh::services::test
