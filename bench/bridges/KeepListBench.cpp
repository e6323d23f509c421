// Creating and filling a dictionary of 1,000 int->long entries from a script
// ("Collections.Dictionary<int,long>", one host call per entry) against a Lua table filled the same way. Both
// run in alternating batches in one benchmark; each side's fastest batch is compared and the ratio is
// reported (no limit is set: the host dictionary pays a host call per entry, the table none).
#include <benchmark/benchmark.h>

#include <cstdio>

#include "bench/support/Comparison.hpp"
#include "bridges/BridgesRegistration.hpp"
#include "platform/vm/Domain.hpp"

namespace {

using gh::bench::FastestCalls;

constexpr std::size_t kBatch = 4;

constexpr const char* kScript = R"lua(
local Fill = class "Bench.Fill" {}
local Dictionary = import "Collections.Dictionary<int,long>"
Fill.static.Dictionary = sig({}, "int", function()
    local d = Dictionary()
    for i = 1, 1000 do d:Add(i, i * 3) end
    return d.Count
end)
Fill.static.Table = sig({}, "int", function()
    local t, n = {}, 0
    for i = 1, 1000 do t[i] = i * 3; n = n + 1 end
    return n
end)
)lua";

void DictionaryAgainstTable(benchmark::State& state) {
    gh::bridges::RegisterBridgeTypes();
    auto domain = gh::vm::Domain::Create();
    domain->RunSource(kScript, "Bench.dll");
    FastestCalls::TimePaired(
        state, kBatch, "dictionary", [&] { domain->Invoke("Bench.Fill", "Dictionary", {}, {}); }, "table",
        [&] { domain->Invoke("Bench.Fill", "Table", {}, {}); });
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kBatch) * 2 * 1000);
    domain->Close();
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::RegisterBenchmark("DictionaryAgainstTable/1000", DictionaryAgainstTable)->UseManualTime();
    if (!gh::bench::Initialize(argc, argv, 10)) {
        return 2;
    }
    gh::bench::BestTimeReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const auto dictionary = FastestCalls::Of("dictionary");
    const auto table = FastestCalls::Of("table");
    if (dictionary && table && *table > 0) {
        std::printf("\n%-62s %6.2f  (reported)\n", "1,000 entries: host dictionary / Lua table",
                    *dictionary / *table);
    }
    return reporter.Failed() ? 1 : 0;
}
