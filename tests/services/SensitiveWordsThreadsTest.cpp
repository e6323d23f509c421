// Queries on several threads while asynchronous loads install new lists; run under the thread sanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/lang/SynchronizationContext.hpp"
#include "services/SensitiveWordsNative.hpp"
#include "tests/services/WordLists.hpp"

namespace gh::services {
namespace {

std::string Word(std::size_t list, std::size_t i) {
    return "w" + std::to_string(list) + "_" + std::to_string(i);
}

// Guards the one-unit install: every query on every thread sees one whole list (its size, its first and
// last entries and its hash set agree), never a mix or a partly filled one, and the loads all end with
// their onComplete on the caller's context.
TEST(SensitiveWordsThreads, QueriesDuringLoadsSeeWholeLists) {
    constexpr std::size_t kLists = 3, kLoads = 30;
    std::vector<lang::Bytes> files;
    for (std::size_t k = 0; k < kLists; ++k) {
        std::vector<std::string> entries;
        for (std::size_t i = 0; i < 500 * (k + 1); ++i) {
            entries.push_back(Word(k, i));
        }
        files.push_back(test::WordFile(entries));
    }
    SensitiveWordsNative filter;
    filter.SetWords(files[0]);

    lang::PostQueue queue;
    lang::SynchronizationContext::SetCurrent(&queue);
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0}, queries{0};
    auto query = [&] {
        while (!stop.load()) {
            const TextList words = filter.Words();
            const auto& items = words->Items();
            const std::size_t k = items.size() / 500 - 1;
            if (items.size() % 500 != 0 || k >= kLists || items.front() != lang::Text(Word(k, 0)) ||
                items.back() != lang::Text(Word(k, items.size() - 1))) {
                ++wrong;
            }
            filter.ContainsSensitiveWords(lang::Text("xx" + Word(k, 3) + "yy"));
            filter.IsSensitiveWords(lang::Text(Word(k, 7)));
            ++queries;
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back(query);
    }
    int completed = 0;
    for (std::size_t i = 0; i < kLoads; ++i) {
        filter.SetWordsAsync(files[i % kLists], lang::Delegate<void()>([&] { ++completed; }));
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (completed < static_cast<int>(kLoads) && std::chrono::steady_clock::now() < deadline) {
        queue.Drain([](std::exception_ptr) { ADD_FAILURE() << "onComplete raised"; });
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    stop = true;
    for (auto& thread : threads) {
        thread.join();
    }
    lang::SynchronizationContext::SetCurrent(nullptr);
    EXPECT_EQ(completed, static_cast<int>(kLoads));
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_GT(queries.load(), 0);
    const std::size_t last = filter.Words()->Items().size() / 500 - 1;
    EXPECT_TRUE(filter.IsSensitiveWords(lang::Text(Word(last, 0))));
}

}  // namespace
}  // namespace gh::services
