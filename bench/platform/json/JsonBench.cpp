// Decoding a 100 KiB JSON text into script objects against nlohmann::json::parse of the same text (a
// DOM of the text, no target). The text is a binary tree of script objects (Bench.Node: an integer, a
// text, a double, a flag, an int[] and a Collections.List<string>, then its two children), laid out
// breadth first until the text reaches 100 KiB. Each call is timed on its own (manual time) and the
// fastest calls are compared; the ratio is reported, with no limit.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bench/support/Comparison.hpp"
#include "platform/json/Json.hpp"
#include "platform/json/JsonMapper.hpp"
#include "platform/vm/Collections.hpp"
#include "platform/vm/Domain.hpp"

namespace {

using gh::bench::FastestCalls;
using gh::lang::Ref;

constexpr std::size_t kTextSize = 100 * 1024;

constexpr const char* kTypes = R"(
class "Bench.Node" {
    fields = {
        id = { "int", 0 }, name = { "string", nil }, score = { "double", 0.0 }, active = { "bool", false },
        ids = { "int[]", nil }, tags = { "Collections.List<string>", nil },
        left = { "Bench.Node", nil }, right = { "Bench.Node", nil },
    },
}
)";

nlohmann::json Node(std::size_t i, std::size_t count, std::mt19937& random) {
    nlohmann::json node = {
        {"id", static_cast<int>(random() % 100000)},
        {"name", "node-" + std::to_string(i)},
        {"score", static_cast<double>(random() % 10000) / 7.0},
        {"active", random() % 2 == 0},
        {"ids", {random() % 1000, random() % 1000, random() % 1000}},
        {"tags", {"t" + std::to_string(random() % 50), "u" + std::to_string(random() % 50)}}};
    if (2 * i + 1 < count) {
        node["left"] = Node(2 * i + 1, count, random);
    }
    if (2 * i + 2 < count) {
        node["right"] = Node(2 * i + 2, count, random);
    }
    return node;
}

const std::string& Text() {
    static const std::string text = [] {
        std::string out;
        for (std::size_t count = 64;; count += 8) {
            std::mt19937 random(11);
            out = Node(0, count, random).dump();
            if (out.size() >= kTextSize) {
                return out;
            }
        }
    }();
    return text;
}

Ref<gh::vm::Domain> BenchDomain() {
    static bool registered = [] {
        gh::vm::RegisterCollectionTypes();
        gh::json::RegisterJsonTypes(gh::vm::HostReflection::Global());
        return true;
    }();
    (void)registered;
    Ref<gh::vm::Domain> d = gh::vm::Domain::Create();
    d->RunSource(kTypes, "Bench.dll");
    return d;
}

void DecodeIntoScriptObjects(benchmark::State& state) {
    Ref<gh::vm::Domain> d = BenchDomain();
    const Ref<gh::vm::DomainType> type = d->FindType("Bench.Node");
    const std::string& text = Text();
    FastestCalls::TimeEach(state, "decode", [&] {
        gh::lang::Value v = gh::json::Decode(type, text);
        benchmark::DoNotOptimize(v);
    });
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void NlohmannParse(benchmark::State& state) {
    const std::string& text = Text();
    FastestCalls::TimeEach(state, "parse", [&] {
        nlohmann::json j = nlohmann::json::parse(text);
        benchmark::DoNotOptimize(j);
    });
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::RegisterBenchmark("Decode/100KiB/script objects", DecodeIntoScriptObjects)->UseManualTime();
    benchmark::RegisterBenchmark("NlohmannParse/100KiB", NlohmannParse)->UseManualTime();
    if (!gh::bench::Initialize(argc, argv, 5)) {
        return 2;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const auto decode = FastestCalls::Of("decode");
    const auto parse = FastestCalls::Of("parse");
    if (decode && parse) {
        std::printf("\nfastest call, decode into script objects / nlohmann::json::parse (%zu bytes): %.2f\n",
                    Text().size(), *decode / *parse);
    }
    return 0;
}
