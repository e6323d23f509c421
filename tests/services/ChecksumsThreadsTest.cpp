// CRC-32 computed on many threads at once; run under the thread sanitizer.
#include <gtest/gtest.h>

#include <atomic>

#include "services/CRC32.hpp"
#include "tests/services/TestBytes.hpp"
#include "tests/services/Threads.hpp"

namespace gh::services {
namespace {

// Guards that CRC32::Compute keeps its state local and its default table needs no set-up: many threads
// at once, the first call included, all get the right checksum on both polynomial paths.
TEST(ChecksumsThreads, Crc32ComputeRunsOnAnyThread) {
    const lang::Bytes data(test::Pattern(10000));
    // Computed outside the project (Python's zlib.crc32, and a CRC-32C table loop).
    constexpr std::uint32_t kCrc32 = 0xD5E50A16u, kCrc32c = 0x4EB72655u;
    std::atomic<int> wrong{0};
    test::RunTogether(8, [&] {
        for (int i = 0; i < 100; ++i) {
            wrong += CRC32::Compute(data) != kCrc32;
            wrong += CRC32::Compute(0x82F63B78u, 0xFFFFFFFFu, data) != kCrc32c;
        }
    });
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace gh::services
