// Bound host members against the reflected path of the same member and against raw Lua->C calls, for a
// static method with two int arguments, an instance method, a field read, and invoking a host delegate
// (the shape's bound invocation against the unbound one). Each side runs a script loop
// of kCalls calls per invocation; the two sides of a pair run in alternating batches
// (FastestCalls::TimePaired), and each side's fastest batch counts. The reflected side is a second domain
// without the binding group; the raw side a plain state whose C functions and __index do the same work.
#include <benchmark/benchmark.h>

#include <lua.hpp>

#include "bench/support/Comparison.hpp"

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "platform/vm/Binding.hpp"
#include "platform/vm/Domain.hpp"
#include "platform/vm/ScriptType.hpp"

namespace gh::vm {
namespace {

using lang::Value;

constexpr int kCalls = 100;
constexpr std::size_t kBatch = 20;

struct Pair : lang::Object {
    static std::int32_t Sum(std::int32_t a, std::int32_t b) { return a + b; }
    static lang::Delegate<std::int32_t(std::int32_t)> Doubler() {
        return [](std::int32_t n) { return 2 * n; };
    }
    std::int32_t Add(std::int32_t n) { return value += n; }
    std::int32_t value = 0;
};

void RegisterPair() {
    static bool done = [] {
        HostReflection::Global()
            .Register<Pair>("Bench.Pair")
            .Constructor<>()
            .Method("Sum", &Pair::Sum)
            .Method("Add", &Pair::Add)
            .Method("Doubler", &Pair::Doubler)
            .Field("value", &Pair::value);
        return true;
    }();
    (void)done;
}

// The loops, one static method each; `p` is an instance of the member's class (a host object or, for the
// raw side, a userdata).
constexpr const char* kLoops = R"(
local Loops = class "Bench.Loops" {}
local p = NewPair()
Loops.static.Static = function() local f = Sum; for i = 1, 100 do f(i, i) end end
Loops.static.Instance = function() for i = 1, 100 do p:Add(1) end end
Loops.static.Field = function() local x; for i = 1, 100 do x = p.value end return x end
Loops.static.Invoke = function() local d = Doubler; for i = 1, 100 do d(i) end end
)";

// A domain running the loops over Bench.Pair, bound or reflected.
class PairDomain {
  public:
    explicit PairDomain(bool bound) : d_(Domain::Create()) {
        RegisterPair();
        if (bound) {
            BindingGroup g;
            g.typeName = "Bench.Pair";
            g.bound = {BindMethod<&Pair::Sum>("Sum"), BindMethod<&Pair::Add>("Add"), BindConstructor<Pair>()};
            g.fields = {BindField<&Pair::value>("value")};
            d_->RegisterBindingGroup(std::move(g));
            d_->RegisterBindingGroup(BindDelegate<std::int32_t(std::int32_t)>());
        }
        d_->RunSource(
            "local Pair = import('Bench.Pair'); Sum = Pair.Sum; NewPair = function() return Pair() end; "
            "Doubler = Pair.Doubler()",
            "setup");
        d_->RunSource(kLoops, "Bench.dll");
    }
    void Run(const char* loop) {
        Ref<Method>& m = methods_[loop];
        if (!m) {
            m = d_->FindType("Bench.Loops")->GetMethod(loop, 0);
        }
        benchmark::DoNotOptimize(d_->Invoke(m, none_, {}));
    }

  private:
    Ref<Domain> d_;
    Value none_;
    std::map<std::string, Ref<Method>> methods_;
};

// The raw side: a plain state, the same loops over C functions and a userdata with a metatable.
class RawPair {
  public:
    RawPair() : L_(luaL_newstate()) {
        luaL_openlibs(L_);
        lua_pushcfunction(L_, [](lua_State* L) {
            lua_pushinteger(L, luaL_checkinteger(L, 1) + luaL_checkinteger(L, 2));
            return 1;
        });
        lua_setglobal(L_, "Sum");
        lua_pushcfunction(L_, [](lua_State* L) {
            lua_pushinteger(L, 2 * luaL_checkinteger(L, 1));
            return 1;
        });
        lua_setglobal(L_, "Doubler");
        lua_pushcfunction(L_, [](lua_State* L) {
            lua_newuserdatauv(L, sizeof(std::int32_t), 0);
            *static_cast<std::int32_t*>(lua_touserdata(L, -1)) = 0;
            luaL_setmetatable(L, "Pair");
            return 1;
        });
        lua_setglobal(L_, "NewPair");
        luaL_newmetatable(L_, "Pair");
        lua_pushcfunction(L_, [](lua_State* L) {
            const char* key = luaL_checkstring(L, 2);
            auto* v = static_cast<std::int32_t*>(luaL_checkudata(L, 1, "Pair"));
            if (std::strcmp(key, "value") == 0) {
                lua_pushinteger(L, *v);
            } else {
                lua_pushvalue(L, lua_upvalueindex(1));
            }
            return 1;
        });
        lua_pushcfunction(L_, [](lua_State* L) {
            auto* v = static_cast<std::int32_t*>(luaL_checkudata(L, 1, "Pair"));
            *v += static_cast<std::int32_t>(luaL_checkinteger(L, 2));
            lua_pushinteger(L, *v);
            return 1;
        });
        lua_pushcclosure(L_, lua_tocfunction(L_, -2), 1);  // __index: the field, else Add
        lua_setfield(L_, -3, "__index");
        lua_pop(L_, 2);
        luaL_dostring(L_, R"(
            local p = NewPair()
            Loops = { Static = function() local f = Sum; for i = 1, 100 do f(i, i) end end,
                      Instance = function() for i = 1, 100 do p:Add(1) end end,
                      Field = function() local x; for i = 1, 100 do x = p.value end return x end,
                      Invoke = function() local d = Doubler; for i = 1, 100 do d(i) end end })");
        lua_getglobal(L_, "Loops");
        for (const char* name : {"Static", "Instance", "Field", "Invoke"}) {
            lua_getfield(L_, -1, name);
            refs_[name] = luaL_ref(L_, LUA_REGISTRYINDEX);
        }
        lua_pop(L_, 1);
    }
    ~RawPair() { lua_close(L_); }
    RawPair(const RawPair&) = delete;
    RawPair& operator=(const RawPair&) = delete;

    void Run(const char* loop) {
        lua_pushcfunction(L_, [](lua_State* s) { return 1 + 0 * lua_gettop(s); });
        lua_rawgeti(L_, LUA_REGISTRYINDEX, refs_[loop]);
        if (lua_pcall(L_, 0, 1, -2) != LUA_OK) {
            std::fprintf(stderr, "raw loop failed: %s\n", lua_tostring(L_, -1));
        }
        lua_pop(L_, 2);
    }

  private:
    lua_State* L_;
    std::map<std::string, int> refs_;
};

// Bound against reflected, and bound against raw, for one loop.
void BoundVsReflected(benchmark::State& state, const char* loop) {
    PairDomain bound(true), reflected(false);
    gh::bench::FastestCalls::TimePaired(
        state, kBatch, std::string("Bound") + loop, [&] { bound.Run(loop); }, std::string("Reflected") + loop,
        [&] { reflected.Run(loop); });
}

void BoundVsRaw(benchmark::State& state, const char* loop) {
    PairDomain bound(true);
    RawPair raw;
    gh::bench::FastestCalls::TimePaired(
        state, kBatch, std::string("BoundPaired") + loop, [&] { bound.Run(loop); }, std::string("Raw") + loop,
        [&] { raw.Run(loop); });
}

}  // namespace
}  // namespace gh::vm

int main(int argc, char** argv) {
    const char* loops[] = {"Static", "Instance", "Field", "Invoke"};
    for (const char* loop : loops) {
        benchmark::RegisterBenchmark((std::string("BoundVsReflected/") + loop).c_str(),
                                     gh::vm::BoundVsReflected, loop)
            ->UseManualTime()
            ->ComputeStatistics("min", gh::bench::Smallest);
        benchmark::RegisterBenchmark((std::string("BoundVsRaw/") + loop).c_str(), gh::vm::BoundVsRaw, loop)
            ->UseManualTime()
            ->ComputeStatistics("min", gh::bench::Smallest);
    }
    if (!gh::bench::Initialize(argc, argv, 10, 0.05)) {
        return 2;
    }
    gh::bench::BestTimeReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    using gh::bench::FastestCalls;
    std::printf(
        "\nper call, fastest batches (ns): bound / reflected (aim <= 0.6), bound / raw Lua->C (aim <= "
        "2.5)\n");
    for (const char* loop : loops) {
        const std::string name(loop);
        const auto bound = FastestCalls::Of("Bound" + name), reflected = FastestCalls::Of("Reflected" + name);
        const auto paired = FastestCalls::Of("BoundPaired" + name), raw = FastestCalls::Of("Raw" + name);
        if (bound && reflected) {
            std::printf("%-9s bound / reflected %5.2f  (%.1f / %.1f ns)\n", loop, *bound / *reflected,
                        *bound * 1e9 / gh::vm::kCalls, *reflected * 1e9 / gh::vm::kCalls);
        }
        if (paired && raw) {
            std::printf("%-9s bound / raw       %5.2f  (%.1f / %.1f ns)\n", loop, *paired / *raw,
                        *paired * 1e9 / gh::vm::kCalls, *raw * 1e9 / gh::vm::kCalls);
        }
    }
    return reporter.Failed() ? 1 : 0;
}
