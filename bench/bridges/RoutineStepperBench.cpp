// One engine frame stepping 10,000 routines, each over a script iterator through its stepping wrapper
// (the routine phase calls the wrapper's MoveNext and Current, which forward to the script), against
// the same script methods "MoveNext" and "get_Current" called on the same script objects through
// Domain::Invoke with kept handles, as many times. The frame also pays for the engine's own per-frame
// work and the routine bookkeeping, so the ratio is what the routine road and the wrapper add to the
// cached calls. Each side runs in a domain of its own, set up alike, after a full collection.
//
// Before timing, the binary counts allocations (the global operator new below) over many steady
// frames: a step that allocates once its lookups are done fails the run. Exit status 1 when a step
// allocates or the ratio is over its limit.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <new>
#include <string>
#include <vector>

#include "bench/bridges/BridgeDomain.hpp"
#include "bench/support/Comparison.hpp"
#include "bridges/GameAdapters.hpp"
#include "bridges/LifecycleProxy.hpp"
#include "platform/engine/Player.hpp"
#include "platform/engine/Routine.hpp"
#include "platform/engine/SceneObject.hpp"
#include "platform/vm/Domain.hpp"

// Every operator new of the process counts one allocation; the Lua states allocate through their own
// heaps and are not counted.
namespace {
std::atomic<std::size_t> allocations{0};

void* Allocate(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}
void* AllocateAligned(std::size_t size, std::align_val_t alignment) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    const auto align = static_cast<std::size_t>(alignment);
    if (void* p = std::aligned_alloc(align, (size + align - 1) / align * align)) {
        return p;
    }
    throw std::bad_alloc();
}
}  // namespace

void* operator new(std::size_t size) {
    return Allocate(size);
}
void* operator new[](std::size_t size) {
    return Allocate(size);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
    return AllocateAligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return AllocateAligned(size, alignment);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return Allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return Allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}

namespace {

using gh::engine::Player;
using gh::engine::PlayerOptions;
using gh::engine::SceneObject;
using gh::lang::Ref;
using gh::lang::Value;

constexpr int kCounts[] = {100, 10000};  // routines per frame: a scene's worth, and a crowd's
constexpr int kCheckedFrames = 50;
constexpr double kLimit = 1.3;

// An endless iterator: every step counts and yields null, so its routine resumes every frame.
constexpr const char* kScript = R"(
local Ticker = class("Bench.Ticker", "object", { "Collections.IEnumerator<object>" }) {
    fields = { n = { "int", 0 } },
}
function Ticker:MoveNext() self.n = self.n + 1; return true end
function Ticker:get_Current() return nil end
)";

// `count` iterators, boxed. Each one's stepping wrapper (its host object) holds it while a routine runs it.
std::vector<Value> MakeIterators(gh::vm::Domain& domain, int count) {
    std::vector<Value> iterators;
    iterators.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        iterators.emplace_back(domain.Instantiate("Bench.Ticker"));
    }
    return iterators;
}

// Starts one routine per iterator on a host component (the first step runs inside StartRoutine), then
// runs one frame, so every step after it is a steady one.
void StartRoutines(Player& player, const std::vector<Value>& iterators) {
    auto holder = SceneObject::Create(gh::lang::Text("Holder"))->AddComponent<gh::bridges::LifecycleProxy>();
    for (const Value& iterator : iterators) {
        auto object = iterator.GetObject<gh::vm::ScriptObject>();
        auto wrapper = std::dynamic_pointer_cast<gh::bridges::StepperAdapter::Adaptor>(object->HostObject());
        if (!wrapper) {
            std::fprintf(stderr, "Failed to start the routines: 'Bench.Ticker' has no stepping wrapper.\n");
            std::exit(1);
        }
        holder->StartRoutine(wrapper);
    }
    player.Step();
}

// Whether every iterator took `steps` steps.
bool EveryIteratorTook(const std::vector<Value>& iterators, std::int32_t steps) {
    for (const Value& iterator : iterators) {
        if (iterator.GetObject<gh::vm::ScriptObject>()->GetField("n") != Value(steps)) {
            return false;
        }
    }
    return true;
}

void RoutineFrame(benchmark::State& state, int count) {
    Player player{PlayerOptions{}};
    Ref<gh::vm::Domain> domain = gh::bench::MakeBridgeDomain(kScript);
    const std::vector<Value> iterators = MakeIterators(*domain, count);
    StartRoutines(player, iterators);
    gh::bench::Collect(*domain);
    for (auto _ : state) {
        player.Step();
    }
    state.SetItemsProcessed(state.iterations() * count);
}

void CachedInvoke(benchmark::State& state, int count) {
    Player player{PlayerOptions{}};
    Ref<gh::vm::Domain> domain = gh::bench::MakeBridgeDomain(kScript);
    const std::vector<Value> iterators = MakeIterators(*domain, count);
    const Ref<gh::vm::DomainType> type = domain->FindType("Bench.Ticker");
    const Ref<gh::vm::Method> moveNext = type->GetMethod("MoveNext", 0);
    const Ref<gh::vm::Method> current = type->GetMethod("get_Current", 0);
    gh::bench::Collect(*domain);
    for (auto _ : state) {
        for (const Value& iterator : iterators) {
            benchmark::DoNotOptimize(domain->Invoke(moveNext, iterator, {}));
            benchmark::DoNotOptimize(domain->Invoke(current, iterator, {}));
        }
    }
    state.SetItemsProcessed(state.iterations() * count);
}

// Counts the allocations of kCheckedFrames steady frames of the largest count; false when any step
// allocated or missed its frame.
bool StepsAllocateNothing() {
    constexpr int kRoutines = kCounts[std::size(kCounts) - 1];
    Player player{PlayerOptions{}};
    Ref<gh::vm::Domain> domain = gh::bench::MakeBridgeDomain(kScript);
    const std::vector<Value> iterators = MakeIterators(*domain, kRoutines);
    StartRoutines(player, iterators);
    const std::size_t before = allocations.load();
    for (int i = 0; i < kCheckedFrames; ++i) {
        player.Step();
    }
    const std::size_t counted = allocations.load() - before;
    std::printf("allocations over %d frames of %d routine steps: %zu (limit 0) %s\n", kCheckedFrames,
                kRoutines, counted, counted == 0 ? "ok" : "OVER LIMIT");
    // Two steps came before the counted frames: the one inside StartRoutine and the warm-up frame's.
    if (!EveryIteratorTook(iterators, kCheckedFrames + 2)) {
        std::printf("a routine missed a frame\n");
        return false;
    }
    return counted == 0;
}

std::string Name(const char* side, int count) {
    return std::string(side) + "/" + std::to_string(count);
}

}  // namespace

int main(int argc, char** argv) {
    const bool quiet = StepsAllocateNothing();
    for (int count : kCounts) {
        benchmark::RegisterBenchmark(Name("RoutineFrame", count).c_str(), RoutineFrame, count)
            ->ComputeStatistics("min", gh::bench::Smallest);
        benchmark::RegisterBenchmark(Name("CachedInvoke", count).c_str(), CachedInvoke, count)
            ->ComputeStatistics("min", gh::bench::Smallest);
    }
    if (!gh::bench::Initialize(argc, argv, 15)) {
        return 2;
    }
    gh::bench::BestTimeReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    bool within = true;
    std::printf("\n");
    for (int count : kCounts) {
        const std::string what = "routine frame / cached MoveNext and get_Current, " + std::to_string(count);
        within = gh::bench::RatioWithin(what.c_str(), reporter.Best(Name("RoutineFrame", count)),
                                        reporter.Best(Name("CachedInvoke", count)), kLimit) &&
                 within;
    }
    return reporter.Failed() || !quiet || !within ? 1 : 0;
}
