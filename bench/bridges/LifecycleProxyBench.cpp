// One engine frame with 10,000 lifecycle proxies whose per-frame callback is on with no gap, each callback
// a script closure that a script stored in `actionUpdate` (so the delegate is the one the domain converted),
// against direct invocation of the same 10,000 delegates. Both sides set up the same proxies in a domain of
// their own and start from a full collection; the frame also pays for the engine's own per-frame work and
// the proxy's reading of its flag, gap and field, so the ratio is what the proxy road adds to the
// delegates' own calls. Each side's best repetition is compared; exit status 1 when the ratio is over its
// limit or a frame missed a callback.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "bench/bridges/BridgeDomain.hpp"
#include "bench/support/Comparison.hpp"
#include "bridges/LifecycleProxy.hpp"
#include "platform/engine/Player.hpp"
#include "platform/lang/Delegate.hpp"
#include "platform/vm/Domain.hpp"

namespace {

using gh::bridges::LifecycleProxy;
using gh::engine::Player;
using gh::engine::PlayerOptions;
using gh::lang::Ref;
using gh::lang::Value;

constexpr int kProxies = 10000;
constexpr double kLimit = 1.3;

// Attach() adds a proxy to a new object with a closure of its own as the per-frame callback; Ticks() says
// how many callbacks ran.
constexpr const char* kScript = R"(
local Proxies = class "Bench.Proxies" {}
local ticks = 0
Proxies.static.Attach = function()
    local go = import("Engine.SceneObject").Create("Proxied")
    local proxy = go:AddComponent(import "LifecycleProxy")
    proxy.actionUpdate = function() ticks = ticks + 1 end
    proxy.updateEnabled = true
    proxy.updateGap = 0
    return proxy
end
Proxies.static.Ticks = sig({}, "int", function() return ticks end)
)";

// The proxies' callbacks: kProxies proxies attached by the script, then one frame (their Start phase and
// first update), so every frame after is a steady one.
std::vector<gh::lang::Delegate<void()>> AttachProxies(Player& player, gh::vm::Domain& domain) {
    std::vector<gh::lang::Delegate<void()>> callbacks;
    callbacks.reserve(kProxies);
    for (int i = 0; i < kProxies; ++i) {
        auto proxy = domain.Invoke("Bench.Proxies", "Attach", Value(), {}).GetObject<LifecycleProxy>();
        if (!proxy || proxy->actionUpdate.IsNull()) {
            std::fprintf(stderr, "Failed to attach a proxy: the script set no callback.\n");
            std::exit(1);
        }
        callbacks.push_back(proxy->actionUpdate);
    }
    player.Step();
    return callbacks;
}

std::int32_t Ticks(gh::vm::Domain& domain) {
    return domain.Invoke("Bench.Proxies", "Ticks", Value(), {}).Get<std::int32_t>();
}

void ProxyFrame(benchmark::State& state) {
    Player player{PlayerOptions{}};
    Ref<gh::vm::Domain> domain = gh::bench::MakeBridgeDomain(kScript);
    AttachProxies(player, *domain);
    gh::bench::Collect(*domain);
    for (auto _ : state) {
        player.Step();
    }
    state.SetItemsProcessed(state.iterations() * kProxies);
}

void DirectDelegates(benchmark::State& state) {
    Player player{PlayerOptions{}};
    Ref<gh::vm::Domain> domain = gh::bench::MakeBridgeDomain(kScript);
    const std::vector<gh::lang::Delegate<void()>> callbacks = AttachProxies(player, *domain);
    gh::bench::Collect(*domain);
    for (auto _ : state) {
        for (const auto& callback : callbacks) {
            callback.Invoke();
        }
    }
    state.SetItemsProcessed(state.iterations() * kProxies);
}

// Whether one frame calls every proxy's callback once.
bool FrameCallsEveryCallback() {
    Player player{PlayerOptions{}};
    Ref<gh::vm::Domain> domain = gh::bench::MakeBridgeDomain(kScript);
    AttachProxies(player, *domain);
    const std::int32_t before = Ticks(*domain);
    player.Step();
    const std::int32_t calls = Ticks(*domain) - before;
    if (calls != kProxies) {
        std::printf("a frame made %d callbacks of %d proxies\n", calls, kProxies);
    }
    return calls == kProxies;
}

}  // namespace

int main(int argc, char** argv) {
    const bool complete = FrameCallsEveryCallback();
    const int status = gh::bench::RunAgainstReference(argc, argv, 15, {"ProxyFrame/10000", ProxyFrame},
                                                      {"DirectDelegates/10000", DirectDelegates},
                                                      "proxy frame / direct delegate calls, 10000", kLimit);
    return complete ? status : 1;
}
