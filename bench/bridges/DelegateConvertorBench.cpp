// Invoking a converted list item renderer against invoking the generic action it wraps, over the same
// script function (the conversion road as a script hands a function over) and over a host action (where
// the convertor's own cost is not hidden behind the script call). The binary counts every operator new,
// so the allocations of one invocation of each side are printed too; the converted side may add none.
// Each side's best repetition is compared (repetitions interleave at random); the ratios are printed at
// the end.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <span>
#include <tuple>
#include <utility>
#include <vector>

#include "bench/support/Comparison.hpp"
#include "bridges/BridgesRegistration.hpp"
#include "bridges/DelegateRegister.hpp"
#include "platform/packages/Callbacks.hpp"
#include "platform/vm/Domain.hpp"
#include "platform/vm/HostReflection.hpp"

namespace {

std::atomic<std::size_t> gAllocations{0};

}  // namespace

void* operator new(std::size_t size) {
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

namespace {

using gh::lang::MulticastDelegate;
using gh::lang::ObjectRef;
using gh::lang::Ref;
using gh::lang::Value;
namespace U = gh::packages::ui::callbacks;

constexpr const char* kScript = R"(
local Keep = import "Bench.Keep"
local filled = 0
local function fill(index, item) filled = filled + index end
Keep.Renderer(fill)
Keep.Action(fill)
)";

// What the script handed over: the converted renderer and the generic action of the same function.
struct Kept {
    MulticastDelegate renderer;
    MulticastDelegate action;
};
Kept& kept() {
    static Kept k;
    return k;
}

struct Keep : gh::lang::Object {};

Ref<gh::vm::Domain> MakeDomain() {
    gh::bridges::RegisterBridgeTypes();
    auto keepTo = [](MulticastDelegate Kept::*slot) {
        return [slot](const ObjectRef&, std::span<const Value> args, auto) {
            kept().*slot = MulticastDelegate::FromObject(args[0].Get<ObjectRef>());
            return Value();
        };
    };
    gh::vm::HostReflection::Global()
        .Register<Keep>("Bench.Keep")
        .Custom("Renderer", true, 0, {{std::string(U::kListItemRenderer.name)}}, {"void"},
                keepTo(&Kept::renderer))
        .Custom("Action", true, 0, {{U::kListItemRenderer.shape()->ToString()}}, {"void"},
                keepTo(&Kept::action));
    Ref<gh::vm::Domain> domain = gh::vm::Domain::Create();
    gh::bridges::DelegateRegister().Register(domain);
    domain->RunSource(kScript, "Bench.dll");
    return domain;
}

const std::vector<Value>& Arguments() {
    static const std::vector<Value> args = {Value(std::int32_t{3}),
                                            Value(ObjectRef(std::make_shared<gh::packages::ui::Widget>()))};
    return args;
}

// The renderer's convertor; null when the table lacks it.
gh::bridges::ConvertorFunction RendererConvertor() {
    for (const gh::bridges::CallbackConvertor& c : gh::bridges::CallbackConvertors()) {
        if (c.target == U::kListItemRenderer.name) {
            return c.convert;
        }
    }
    return nullptr;
}

// A host action of the renderer's shape and its conversion.
const Kept& HostKept() {
    static const Kept k = [] {
        MulticastDelegate action =
            MulticastDelegate::Create(U::kListItemRenderer.shape(), nullptr, gh::lang::FunctionId::Unique(),
                                      [](std::span<const Value> args) {
                                          benchmark::DoNotOptimize(args.data());
                                          return Value();
                                      });
        return Kept{RendererConvertor()(action), action};
    }();
    return k;
}

void Invoke(benchmark::State& state, const MulticastDelegate& d) {
    const std::vector<Value>& args = Arguments();
    for (auto _ : state) {
        benchmark::DoNotOptimize(d.Invoke(args));
    }
}

void ScriptRenderer(benchmark::State& state) {
    Invoke(state, kept().renderer);
}
void ScriptAction(benchmark::State& state) {
    Invoke(state, kept().action);
}
void HostRenderer(benchmark::State& state) {
    Invoke(state, HostKept().renderer);
}
void HostAction(benchmark::State& state) {
    Invoke(state, HostKept().action);
}

// Allocations of one invocation, over many.
double AllocationsPerCall(const MulticastDelegate& d) {
    constexpr int kCalls = 10000;
    const std::vector<Value>& args = Arguments();
    d.Invoke(args);
    const std::size_t before = gAllocations.load();
    for (int i = 0; i < kCalls; ++i) {
        d.Invoke(args);
    }
    return double(gAllocations.load() - before) / kCalls;
}

}  // namespace

int main(int argc, char** argv) {
    const Ref<gh::vm::Domain> domain = MakeDomain();
    if (!kept().renderer || !kept().action || !RendererConvertor()) {
        std::fprintf(stderr, "the script did not hand its function over\n");
        return 1;
    }
    using Bench = void (*)(benchmark::State&);
    const std::pair<const char*, Bench> benches[] = {{"ScriptRenderer", ScriptRenderer},
                                                     {"ScriptAction", ScriptAction},
                                                     {"HostRenderer", HostRenderer},
                                                     {"HostAction", HostAction}};
    for (const auto& [name, fn] : benches) {
        benchmark::RegisterBenchmark(name, fn)->ComputeStatistics("min", gh::bench::Smallest);
    }
    if (!gh::bench::Initialize(argc, argv, 15)) {
        return 2;
    }
    gh::bench::BestTimeReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    bool added = false;
    for (auto [what, renderer, action] : {std::tuple{"script function", kept().renderer, kept().action},
                                          {"host action", HostKept().renderer, HostKept().action}}) {
        const double converted = AllocationsPerCall(renderer);
        const double generic = AllocationsPerCall(action);
        std::printf("allocations per invocation over a %s: converted %.2f, generic %.2f\n", what, converted,
                    generic);
        added = added || converted > generic;
    }
    const std::size_t before = gAllocations.load();
    const MulticastDelegate once = RendererConvertor()(HostKept().action);
    std::printf("allocations of one conversion (the returned delegate): %zu\n", gAllocations.load() - before);
    const auto ratio = [&](const char* a, const char* b) {
        const auto x = reporter.Best(a);
        const auto y = reporter.Best(b);
        return x && y && *y > 0 ? *x / *y : 0.0;
    };
    std::printf("\n%-58s %6.2f  (aim <= 1.2)\n", "converted renderer / generic action, script function",
                ratio("ScriptRenderer", "ScriptAction"));
    std::printf("%-58s %6.2f\n", "converted renderer / generic action, host action",
                ratio("HostRenderer", "HostAction"));
    return reporter.Failed() || added ? 1 : 0;
}
