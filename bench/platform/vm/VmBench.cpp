// Interpreter layer costs, each against a raw Lua equivalent in the same run; the ratios print at the end.
//   call:   a cached script method without arguments vs lua_pcall through a registry reference, timed in
//           alternating batches so both sides meet the same moments of a shared machine (each side's
//           fastest batch counts); also each on its own, and the raw call under an uncontended recursive
//           lock (the floor that thread safety sets)
//   names:  a call by names with one argument vs raw lookup through globals and lua_pcall
//   host:   a script calling a reflected host static method vs a bound one (redirection) vs a raw C function
//   load:   loading a generated assembly of 1 and of 16 MiB (bench/support/ClassMix.hpp) vs a fresh state,
//           the plain-Lua class stub, luaL_loadbufferx and the run of the chunk (bench/support/RawLua.hpp);
//           the collector is stopped during the run on both sides, and closing the state is not timed
// Elsewhere each side's best of 30 short repetitions is compared (bench/support/Comparison.hpp).
#include <benchmark/benchmark.h>

#include <lua.hpp>

#include "bench/support/ClassMix.hpp"
#include "bench/support/Comparison.hpp"
#include "bench/support/RawLua.hpp"

#include <cstdio>
#include <map>
#include <mutex>
#include <string>

#include "platform/vm/Assembly.hpp"
#include "platform/vm/Domain.hpp"
#include "platform/vm/HostReflection.hpp"

namespace gh::vm {
namespace {

using lang::Value;

constexpr const char* kEntry = R"(
local Entry = class "Bench.Entry" {}
Entry.static.Update = function() end
Entry.static.Focus = sig({ "bool" }, function(f) end)
function Update() end
function Focus(f) end
)";

struct Host : lang::Object {
    static std::int32_t Twice(std::int32_t v) { return 2 * v; }
};

void RegisterHost() {
    static bool done = [] {
        HostReflection::Global()
            .Register<Host>("Bench.Host")
            .Method("Twice", &Host::Twice)
            .Method("Bound", &Host::Twice);
        return true;
    }();
    (void)done;
}

// The cached call and the raw call in alternating batches (the aim's ratio), and each on its own.
void CachedMethodVsRawPcall(benchmark::State& state) {
    Ref<Domain> d = Domain::Create();
    d->RunSource(kEntry, "Bench.dll");
    Ref<Method> m = d->FindType("Bench.Entry")->GetMethod("Update", 0);
    const Value none;
    gh::bench::RawLuaCall raw;
    gh::bench::FastestCalls::TimePaired(
        state, 2000, "CachedMethod", [&] { benchmark::DoNotOptimize(d->Invoke(m, none, {})); }, "RawPcall",
        [&] { benchmark::DoNotOptimize(raw.Call()); });
}
BENCHMARK(CachedMethodVsRawPcall)->UseManualTime()->ComputeStatistics("min", gh::bench::Smallest);

void CachedMethod(benchmark::State& state) {
    Ref<Domain> d = Domain::Create();
    d->RunSource(kEntry, "Bench.dll");
    Ref<Method> m = d->FindType("Bench.Entry")->GetMethod("Update", 0);
    const Value none;
    for (auto _ : state) {
        benchmark::DoNotOptimize(d->Invoke(m, none, {}));
    }
}
BENCHMARK(CachedMethod)->ComputeStatistics("min", gh::bench::Smallest);

void RawPcall(benchmark::State& state) {
    gh::bench::RawPcallLoop(state);
}
BENCHMARK(RawPcall)->ComputeStatistics("min", gh::bench::Smallest);

// The floor that one-thread-at-a-time entry sets: the raw call under an uncontended recursive lock.
void RawPcallLocked(benchmark::State& state) {
    gh::bench::RawPcallLoop<std::recursive_mutex>(state);
}
BENCHMARK(RawPcallLocked)->ComputeStatistics("min", gh::bench::Smallest);

void CallByNames(benchmark::State& state) {
    Ref<Domain> d = Domain::Create();
    d->RunSource(kEntry, "Bench.dll");
    std::vector<Value> args = {true};
    for (auto _ : state) {
        benchmark::DoNotOptimize(d->Invoke("Bench.Entry", "Focus", {}, args));
    }
}
BENCHMARK(CallByNames)->ComputeStatistics("min", gh::bench::Smallest);

void RawByNames(benchmark::State& state) {
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    luaL_dostring(L, "Bench = { Entry = { Focus = function(f) end } }");
    for (auto _ : state) {
        lua_pushcfunction(L, [](lua_State* s) { return 1 + 0 * lua_gettop(s); });
        lua_getglobal(L, "Bench");
        lua_getfield(L, -1, "Entry");
        lua_getfield(L, -1, "Focus");
        lua_pushboolean(L, 1);
        if (lua_pcall(L, 1, 1, -5) != LUA_OK) {
            state.SkipWithError("pcall failed");
        }
        lua_pop(L, 4);
    }
    lua_close(L);
}
BENCHMARK(RawByNames)->ComputeStatistics("min", gh::bench::Smallest);

constexpr const char* kHostLoop = "local f = import('Bench.Host').%s; for i = 1, 1000 do f(i) end";

void HostReflected(benchmark::State& state) {
    RegisterHost();
    Ref<Domain> d = Domain::Create();
    char src[128];
    std::snprintf(src, sizeof src, kHostLoop, "Twice");
    for (auto _ : state) {
        d->RunSource(src, "loop");
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(HostReflected)->ComputeStatistics("min", gh::bench::Smallest);

void HostBound(benchmark::State& state) {
    RegisterHost();
    Ref<Domain> d = Domain::Create();
    const HostClass* cls = HostReflection::Global().Find("Bench.Host");
    d->RegisterRedirection(&cls->Methods()[1], [](Interpreter& in, int top, auto&, const Method&, bool) {
        in.Write(top - 1, Value(Host::Twice(in.Read(top - 1).Get<std::int32_t>())));
        return top;
    });
    char src[128];
    std::snprintf(src, sizeof src, kHostLoop, "Bound");
    for (auto _ : state) {
        d->RunSource(src, "loop");
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(HostBound)->ComputeStatistics("min", gh::bench::Smallest);

void HostRaw(benchmark::State& state) {
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    lua_pushcfunction(L, [](lua_State* s) {
        lua_pushinteger(s, 2 * luaL_checkinteger(s, 1));
        return 1;
    });
    lua_setglobal(L, "Twice");
    for (auto _ : state) {
        luaL_dostring(L, "local f = Twice; for i = 1, 1000 do f(i) end");
    }
    state.SetItemsProcessed(state.iterations() * 1000);
    lua_close(L);
}
BENCHMARK(HostRaw)->ComputeStatistics("min", gh::bench::Smallest);

// The generated assemblies (bench/support/ClassMix.hpp) of 1 and 16 MiB of bytecode.
const lang::Bytes& MixImage(std::size_t mebibytes) {
    static std::map<std::size_t, lang::Bytes> images;
    auto [it, added] = images.try_emplace(mebibytes);
    if (added) {
        it->second = gh::bench::ClassMixImage("Bench", mebibytes << 20, "Bench.dll");
    }
    return it->second;
}

// Each side loads into a fresh state, the collector stopped while the chunk runs; closing is not timed.
void LoadAssembly(benchmark::State& state, std::size_t mebibytes) {
    const lang::Bytes& image = MixImage(mebibytes);
    for (auto _ : state) {
        Ref<Domain> d = Domain::Create();
        d->LoadChunk(image, "Bench.dll");
        state.PauseTiming();
        d.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(image.Length()));
}

void RawLoad(benchmark::State& state, std::size_t mebibytes) {
    const lang::Bytes& image = MixImage(mebibytes);
    for (auto _ : state) {
        std::string error;
        lua_State* L = gh::bench::RawLoadAndRun(image.Span(), "=Bench.dll", error);
        state.PauseTiming();
        if (L == nullptr) {
            state.SkipWithError(error.c_str());
            break;
        }
        lua_close(L);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(image.Length()));
}

}  // namespace
}  // namespace gh::vm

int main(int argc, char** argv) {
    for (std::size_t mebibytes : {1, 16}) {
        const std::string size = "/" + std::to_string(mebibytes) + "MiB";
        const int repetitions = mebibytes == 1 ? 30 : 10;
        benchmark::RegisterBenchmark(("LoadAssembly" + size).c_str(), gh::vm::LoadAssembly, mebibytes)
            ->Unit(benchmark::kMillisecond)
            ->Repetitions(repetitions)
            ->ComputeStatistics("min", gh::bench::Smallest);
        benchmark::RegisterBenchmark(("RawLoad" + size).c_str(), gh::vm::RawLoad, mebibytes)
            ->Unit(benchmark::kMillisecond)
            ->Repetitions(repetitions)
            ->ComputeStatistics("min", gh::bench::Smallest);
    }
    if (!gh::bench::Initialize(argc, argv, 30, 0.05)) {
        return 2;
    }
    gh::bench::BestTimeReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Each side's best repetition; the pairs share their time unit.
    auto ratio = [&](const char* what, const char* a, const char* b, const char* aim) {
        const auto ta = reporter.Best(a), tb = reporter.Best(b);
        if (ta && tb && *tb > 0) {
            std::printf("%-44s %6.2f  (%s)\n", what, *ta / *tb, aim);
        }
    };
    const auto cached = gh::bench::FastestCalls::Of("CachedMethod");
    const auto raw = gh::bench::FastestCalls::Of("RawPcall");
    if (cached && raw) {
        std::printf("%-44s %6.2f  (aim <= 1.5; fastest batches, alternating: %.1f / %.1f ns)\n",
                    "cached method call / raw pcall", *cached / *raw, *cached * 1e9, *raw * 1e9);
    }
    ratio("raw pcall under a recursive lock / raw pcall", "RawPcallLocked", "RawPcall", "floor");
    ratio("call by names / raw lookup and pcall", "CallByNames", "RawByNames", "report");
    ratio("reflected host call / raw C function", "HostReflected", "HostRaw", "aim <= 3");
    ratio("bound host call / raw C function", "HostBound", "HostRaw", "report");
    ratio("reflected / bound host call", "HostReflected", "HostBound", "report");
    ratio("assembly load / raw load and run, 1 MiB", "LoadAssembly/1MiB", "RawLoad/1MiB", "aim <= 1.3");
    ratio("assembly load / raw load and run, 16 MiB", "LoadAssembly/16MiB", "RawLoad/16MiB", "aim <= 1.3");
    benchmark::Shutdown();
    return reporter.Failed() ? 1 : 0;
}
