// One engine frame with 10,000 script components whose "Update" runs, against 10,000 calls of the same
// script function on the same script objects through Domain::Invoke with the method handle cached (the
// instances boxed ahead of time). The frame also pays for the engine's own per-frame work and for the
// wrapper's forwarding (its cached handle, its domain reference, the boxing of its script object), so the
// ratio is what the component road adds to the cached call. Each side's best repetition is compared
// (repetitions interleave at random); the ratio is printed at the end and the exit status is 1 over the
// limit.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "bench/support/Comparison.hpp"
#include "bridges/BridgesRegistration.hpp"
#include "bridges/HostRedirectionRegister.hpp"
#include "platform/engine/Player.hpp"
#include "platform/engine/SceneObject.hpp"
#include "platform/vm/Domain.hpp"

namespace {

using gh::engine::Player;
using gh::engine::PlayerOptions;
using gh::engine::SceneObject;
using gh::lang::Ref;
using gh::lang::Value;

constexpr int kComponents = 10000;
constexpr double kLimit = 1.5;

constexpr const char* kScript = R"(
local Spin = class("Bench.Spin", "Engine.Component") { fields = { ticks = { "int", 0 } } }
function Spin:Update() self.ticks = self.ticks + 1 end
Spin.static.AddTo = sig({ "Engine.SceneObject" }, "Bench.Spin", function(go) return go:AddComponent(Spin) end)
)";

// A domain with the component redirections and the bench's script loaded.
Ref<gh::vm::Domain> MakeDomain() {
    gh::bridges::RegisterBridgeTypes();
    Ref<gh::vm::Domain> domain = gh::vm::Domain::Create();
    std::make_shared<gh::bridges::HostRedirectionRegister>()->Register(domain);
    domain->RunSource(kScript, "Bench.dll");
    return domain;
}

// Adds the components through the script's add redirection and returns their script objects, boxed.
std::vector<Value> Populate(gh::vm::Domain& domain) {
    std::vector<Value> objects;
    for (int i = 0; i < kComponents; ++i) {
        const Value target[] = {Value(SceneObject::Create(gh::lang::Text("Spinner")))};
        objects.push_back(domain.Invoke("Bench.Spin", "AddTo", Value(), target));
    }
    return objects;
}

void ScriptComponentFrame(benchmark::State& state) {
    Player player{PlayerOptions{}};
    Ref<gh::vm::Domain> domain = MakeDomain();
    Populate(*domain);
    player.Step();  // runs the Start phase, so every frame after is a steady one
    for (auto _ : state) {
        player.Step();
    }
    state.SetItemsProcessed(state.iterations() * kComponents);
}

void CachedInvoke(benchmark::State& state) {
    Player player{PlayerOptions{}};
    Ref<gh::vm::Domain> domain = MakeDomain();
    const std::vector<Value> objects = Populate(*domain);
    const Ref<gh::vm::Method> update = domain->FindType("Bench.Spin")->GetMethod("Update", 0);
    for (auto _ : state) {
        for (const Value& object : objects) {
            benchmark::DoNotOptimize(domain->Invoke(update, object, {}));
        }
    }
    state.SetItemsProcessed(state.iterations() * kComponents);
}

}  // namespace

int main(int argc, char** argv) {
    return gh::bench::RunAgainstReference(argc, argv, 15,
                                          {"ScriptComponentFrame/10000", ScriptComponentFrame},
                                          {"CachedInvoke/10000", CachedInvoke},
                                          "script component frame / cached invoke, best repetition", kLimit);
}
