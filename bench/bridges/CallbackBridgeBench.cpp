// Firing a name with 10 script handlers: CallbackBridge::Excute against invoking the same combined delegate
// directly (what the registry adds: the name's lookup and the copy of the stored list), and the record
// kind against the text kind (what the per-handler record copies cost: one boxed copy for the firing and
// one per script handler as it crosses; the handlers do the same work and read no field). Each pair runs in
// alternating batches in one benchmark, so both sides meet the machine of the same moment; each side's
// fastest batch is compared, and the ratios are printed at the end.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "bench/support/Comparison.hpp"
#include "bridges/BridgesRegistration.hpp"
#include "bridges/CallbackBridge.hpp"
#include "platform/vm/Domain.hpp"

namespace {

using gh::bench::FastestCalls;
using gh::bridges::CallbackBridge;
using gh::bridges::CallbackBridgeStruct;
using gh::lang::Text;
using gh::lang::Value;

constexpr int kHandlers = 10;
constexpr std::size_t kBatch = 200;

constexpr const char* kScript = R"lua(
local Handlers = class "Bench.Handlers" {}
local calls = 0
Handlers.static.Plain = sig({}, "void()", function() return function() calls = calls + 1 end end)
Handlers.static.Text = sig({}, "void(string)", function() return function(s) calls = calls + 1 end end)
Handlers.static.Record = sig({}, "void(CallbackBridgeStruct)", function()
    return function(r) calls = calls + 1 end
end)
)lua";

// A domain with the bench's script and the shapes it hands over.
gh::lang::Ref<gh::vm::Domain> MakeDomain() {
    gh::bridges::RegisterBridgeTypes();
    auto domain = gh::vm::Domain::Create();
    domain->Delegates().RegisterMethodDelegate({gh::lang::TypeDesc::Named("string")});
    domain->Delegates().RegisterMethodDelegate({gh::lang::TypeDesc::Named("CallbackBridgeStruct")});
    domain->RunSource(kScript, "Bench.dll");
    return domain;
}

// A new script function as a delegate of D, made by the script's `maker`.
template <class D>
D Make(gh::vm::Domain& domain, const char* maker) {
    const Value fn = domain.Invoke("Bench.Handlers", maker, {}, {});
    return D::From(gh::lang::MulticastDelegate::FromObject(fn.Get<gh::lang::ObjectRef>()));
}

void ExcuteAgainstDirectInvoke(benchmark::State& state) {
    auto domain = MakeDomain();
    CallbackBridge bridge;
    CallbackBridge::Action combined;
    for (int i = 0; i < kHandlers; ++i) {
        const auto handler = Make<CallbackBridge::Action>(*domain, "Plain");
        bridge.Register(Text("tick"), handler);
        combined += handler;
    }
    const Text name("tick");
    FastestCalls::TimePaired(
        state, kBatch, "excute", [&] { bridge.Excute(name); }, "direct", [&] { combined.Invoke(); });
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kBatch) * 2 * kHandlers);
}

void RecordAgainstText(benchmark::State& state) {
    auto domain = MakeDomain();
    CallbackBridge bridge;
    for (int i = 0; i < kHandlers; ++i) {
        bridge.Register(Text("tick"), Make<CallbackBridge::RecordAction>(*domain, "Record"));
        bridge.Register(Text("tick"), Make<CallbackBridge::TextAction>(*domain, "Text"));
    }
    const Text name("tick");
    const Text payload("payload");
    CallbackBridgeStruct data;
    data.intValue = 1;
    data.stringValue = payload;
    FastestCalls::TimePaired(
        state, kBatch, "record", [&] { bridge.Excute(name, data); }, "text",
        [&] { bridge.Excute(name, payload); });
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kBatch) * 2 * kHandlers);
}

void PrintRatio(const char* what, const char* a, const char* b, const char* aim) {
    const auto x = FastestCalls::Of(a);
    const auto y = FastestCalls::Of(b);
    if (x && y && *y > 0) {
        std::printf("%-58s %6.2f  (%s)\n", what, *x / *y, aim);
    }
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::RegisterBenchmark("ExcuteAgainstDirectInvoke/10", ExcuteAgainstDirectInvoke)->UseManualTime();
    benchmark::RegisterBenchmark("RecordAgainstText/10", RecordAgainstText)->UseManualTime();
    if (!gh::bench::Initialize(argc, argv, 10)) {
        return 2;
    }
    gh::bench::BestTimeReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::printf("\n");
    PrintRatio("Excute of 10 script handlers / the combined delegate", "excute", "direct", "aim <= 1.2");
    PrintRatio("record kind / text kind, 10 script handlers", "record", "text", "reported");
    return reporter.Failed() ? 1 : 0;
}
