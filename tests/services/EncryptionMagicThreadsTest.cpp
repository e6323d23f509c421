// Concurrent use of the members that keep their state local to the call.
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>
#include <vector>

#include "gh/BuildSettings.hpp"
#include "services/Base64.hpp"
#include "services/Des.hpp"
#include "services/EncryptionMagic.hpp"
#include "tests/services/TestBytes.hpp"

namespace gh::services {
namespace {

// Guards the one-time load of the legacy provider under contention and the call-local state of
// Decrypt and DecryptDEString: every thread gets the right plain text on its first and later calls.
TEST(EncryptionMagicThreads, ConcurrentDecipheringGivesRightResults) {
    const lang::Bytes plain(test::Pattern(4000));
    const lang::Bytes enciphered = EncryptionMagic::Encrypt(plain, "pw");
    const lang::Text stored(
        EncodeBase64(DesCbcEncrypt(test::AsBytes("Gh8k2Pq!"), build::kDesIv, test::AsBytes("Starter"))));
    constexpr int kThreads = 8;
    std::latch start(kThreads);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            start.arrive_and_wait();
            for (int i = 0; i < 50; ++i) {
                if (EncryptionMagic::DecryptDEString(stored, "Gh8k2Pq!") != lang::Text("Starter") ||
                    !lang::Bytes::SameContent(EncryptionMagic::Decrypt(enciphered, "pw"), plain)) {
                    ++wrong;
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace gh::services
