// Replays every seed of every fuzz target through the target's own function, so the seeds (valid and
// damaged inputs, and the inputs of faults the fuzzers found) run in every build, sanitizers included.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "fuzz/Targets.hpp"

namespace gh::fuzz {

// Test names and failure lines show the target's name.
void PrintTo(const Target& target, std::ostream* out) {
    *out << target.name;
}

namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class Replay : public testing::TestWithParam<Target> {};

// Guards the seeds of each target: none crashes, trips a sanitizer or breaks the target's invariants,
// and each target has some to start from.
TEST_P(Replay, EverySeedRunsCleanly) {
    const fs::path dir = fs::path(GH_FUZZ_CORPUS_DIR) / GetParam().name;
    std::vector<fs::path> seeds;
    for (const auto& entry : fs::directory_iterator(dir)) {
        seeds.push_back(entry.path());
    }
    std::sort(seeds.begin(), seeds.end());
    EXPECT_GE(seeds.size(), 3u) << dir;
    for (const fs::path& seed : seeds) {
        SCOPED_TRACE(seed.string());
        const std::vector<std::uint8_t> bytes = ReadAll(seed);
        EXPECT_EQ(GetParam().fuzzOne(bytes.data(), bytes.size()), 0);
    }
}

std::string TargetName(const testing::TestParamInfo<Target>& target) {
    return std::string(target.param.name);
}

INSTANTIATE_TEST_SUITE_P(Targets, Replay, testing::ValuesIn(kTargets), TargetName);

}  // namespace
}  // namespace gh::fuzz
