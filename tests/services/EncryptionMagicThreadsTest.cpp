// Concurrent use of the members that keep their state local to the call.
#include <gtest/gtest.h>

#include <atomic>

#include "gh/BuildSettings.hpp"
#include "services/Base64.hpp"
#include "services/Des.hpp"
#include "services/EncryptionMagic.hpp"
#include "tests/services/TestBytes.hpp"
#include "tests/services/Threads.hpp"

namespace gh::services {
namespace {

// Guards the one-time load of the legacy provider under contention and the call-local state of
// Decrypt and DecryptDEString: every thread gets the right plain text on its first and later calls.
TEST(EncryptionMagicThreads, ConcurrentDecipheringGivesRightResults) {
    const lang::Bytes plain(test::Pattern(4000));
    const lang::Bytes enciphered = EncryptionMagic::Encrypt(plain, "pw");
    const lang::Text stored(
        EncodeBase64(DesCbcEncrypt(test::AsBytes("Gh8k2Pq!"), build::kDesIv, test::AsBytes("Starter"))));
    std::atomic<int> wrong{0};
    test::RunTogether(8, [&] {
        for (int i = 0; i < 50; ++i) {
            if (EncryptionMagic::DecryptDEString(stored, "Gh8k2Pq!") != lang::Text("Starter") ||
                !lang::Bytes::SameContent(EncryptionMagic::Decrypt(enciphered, "pw"), plain)) {
                ++wrong;
            }
        }
    });
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace gh::services
