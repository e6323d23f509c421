// CRC32.Compute against zlib's crc32_z and Utility.GetMD5Hash against one bare EVP MD5, on the same
// 16 MiB; ContainsSensitiveWords on a 10,000-word list against the same plain scan written here (one
// hash look-up of the culture-lowered text, then one substring search per entry), on queries that hit
// nothing, so every entry is searched. Each call is timed on its own (manual time) and each pair's
// fastest calls are compared; the exit status is 1 when a ratio is over its limit.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <map>
#include <random>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "bench/services/Pairs.hpp"
#include "bench/support/Comparison.hpp"
#include "platform/lang/Culture.hpp"
#include "services/CRC32.hpp"
#include "services/SensitiveWordsNative.hpp"
#include "services/Utility.hpp"

namespace {

using gh::bench::FastestCalls;
using gh::lang::Bytes;
using gh::lang::Text;

constexpr std::size_t kMiB = std::size_t{1} << 20;
constexpr std::size_t kWords = 10000;
constexpr std::size_t kQueries = 64;

// Builds the buffer on the first request for a length and returns the same one afterwards, so both
// sides of a pair read identical bytes. The reference stays valid when other lengths are added,
// because std::map does not move its elements.
const Bytes& Data(std::size_t length) {
    static std::map<std::size_t, Bytes> data;
    auto [it, added] = data.try_emplace(length);
    if (added) {
        // The fixed seed gives the same bytes in each run.
        std::mt19937_64 random(42);
        it->second = Bytes(length);
        for (auto& b : it->second.Span()) {
            b = static_cast<std::uint8_t>(random());
        }
    }
    return it->second;
}

void Crc32Compute(benchmark::State& state, std::size_t length, const std::string& name) {
    const Bytes& data = Data(length);
    // DoNotOptimize makes the checksum count as used; otherwise the compiler could drop a call
    // whose result nobody reads.
    FastestCalls::TimeEach(state, name,
                           [&] { benchmark::DoNotOptimize(gh::services::CRC32::Compute(data)); });
}

void ZlibCrc32(benchmark::State& state, std::size_t length, const std::string& name) {
    const Bytes& data = Data(length);
    FastestCalls::TimeEach(state, name,
                           [&] { benchmark::DoNotOptimize(crc32_z(0, data.Data(), data.Length())); });
}

void GetMd5Hash(benchmark::State& state, std::size_t length, const std::string& name) {
    // Built before the timed lambda, so turning the bytes into a Text is not counted against
    // GetMD5Hash.
    const Text text(Data(length).AsStringView());
    FastestCalls::TimeEach(state, name, [&] {
        // The Text lives inside the lambda, so creating and destroying it are both part of the
        // measured time.
        Text hash = gh::services::Utility::GetMD5Hash(text);
        benchmark::DoNotOptimize(hash.View().data());
    });
}

void BareEvpMd5(benchmark::State& state, std::size_t length, const std::string& name) {
    const Bytes& data = Data(length);
    FastestCalls::TimeEach(state, name, [&] {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int size = 0;
        if (EVP_Digest(data.Data(), data.Length(), digest, &size, EVP_md5(), nullptr) != 1) {
            state.SkipWithError("bare EVP MD5 failed");
        }
        benchmark::DoNotOptimize(digest);
    });
}

// Entries of 4 to 10 letters from a..m; queries of 20 letters from N..Z in either case, which lower
// to n..z and so hold no entry.
struct WordLists {
    std::vector<std::string> words;
    std::vector<Text> queries;

    WordLists() {
        std::mt19937 random(7);
        for (std::size_t i = 0; i < kWords; ++i) {
            // The remainder is 0 to 6, so a draw of 6 gives the longest word, 4 + 6 = 10 letters.
            std::string word(4 + random() % 7, ' ');
            for (char& c : word) {
                c = static_cast<char>('a' + random() % 13);
            }
            words.push_back(std::move(word));
        }
        for (std::size_t i = 0; i < kQueries; ++i) {
            std::string query(20, ' ');
            for (char& c : query) {
                // Either base plus 0 to 12 stays within its half of the alphabet: 'N' + 12 is 'Z'
                // and 'n' + 12 is 'z'. Widening this range or the one for the words could produce
                // hits, which end a scan early.
                c = static_cast<char>((random() % 2 ? 'N' : 'n') + random() % 13);
            }
            queries.emplace_back(std::move(query));
        }
    }
    // Both filter benchmarks share this one instance, built on first use and kept until exit, so
    // views into its strings stay valid while they run.
    static const WordLists& Get() {
        static const WordLists lists;
        return lists;
    }
};

// The size parameter is unnamed because the list length comes from kWords; it is there to fit the
// Benchmark signature. One timed call covers all 64 queries.
void ContainsSensitiveWords(benchmark::State& state, std::size_t, const std::string& name) {
    const WordLists& lists = WordLists::Get();
    // Copies the shared words, which are const here, so that the copies can be moved into the
    // filter's list. This and SetWords run before timing starts.
    std::vector<Text> words(lists.words.begin(), lists.words.end());
    gh::services::SensitiveWordsNative filter;
    filter.SetWords(gh::services::MakeTextList(std::move(words)));
    FastestCalls::TimeEach(state, name, [&] {
        for (const Text& query : lists.queries) {
            if (filter.ContainsSensitiveWords(query)) {
                state.SkipWithError("a query hit");
            }
        }
    });
}

void PlainScan(benchmark::State& state, std::size_t, const std::string& name) {
    const WordLists& lists = WordLists::Get();
    // The set holds views, not copies, and merges duplicate words, while the scan below still
    // walks the full vector.
    const std::unordered_set<std::string_view> set(lists.words.begin(), lists.words.end());
    const auto culture = gh::lang::Culture::Current();
    auto contains = [&](const Text& query) {
        const Text lower = culture->ToLower(query);
        // Settles a query that equals an entry without scanning. These queries all miss, so each
        // goes on to 10,000 substring searches, or 640,000 per timed call.
        if (set.contains(lower.View())) {
            return true;
        }
        for (const std::string& word : lists.words) {
            if (lower.View().find(word) != std::string_view::npos) {
                return true;
            }
        }
        return false;
    };
    FastestCalls::TimeEach(state, name, [&] {
        for (const Text& query : lists.queries) {
            if (contains(query)) {
                state.SkipWithError("a query hit");
            }
        }
    });
}

}  // namespace

int main(int argc, char** argv) {
    gh::bench::services::Pairs pairs;
    // The two benchmark names are also the keys under which the fastest calls are stored, so they
    // must be unique: a shared name would merge two minima. A limit of 1.1 lets the measured side
    // take up to 10% longer.
    pairs.Add("CRC32.Compute 16 MiB / zlib crc32_z", "CRC32Compute/16MiB", "ZlibCrc32/16MiB", Crc32Compute,
              ZlibCrc32, 16 * kMiB, 1.1);
    pairs.Add("Utility.GetMD5Hash 16 MiB / bare EVP MD5", "GetMD5Hash/16MiB", "BareEvpMd5/16MiB", GetMd5Hash,
              BareEvpMd5, 16 * kMiB, 1.1);
    pairs.Add("ContainsSensitiveWords 10,000 words / plain scan", "ContainsSensitiveWords/10000",
              "PlainScan/10000", ContainsSensitiveWords, PlainScan, kWords, 1.2);

    // Five repetitions by default, which a command-line flag can override. Status 2 marks an
    // unknown flag, as distinct from 1 for a ratio over its limit.
    if (!gh::bench::Initialize(argc, argv, 5)) {
        return 2;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Must follow the run, since the ratios come from the times recorded during it. A pair with a
    // side filtered out is skipped and does not affect the status.
    return pairs.Report();
}
