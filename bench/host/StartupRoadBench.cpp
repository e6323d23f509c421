// The start-up road's costs, each against a reference measured in the same run; the ratios print at the
// end (there is no limit: the exit status is 1 only when a benchmark failed).
//   boot:     a fresh player booted until the starter host is Running, its "Enter" called (its archive
//             written under the build's settings: a generated assembly of 1 or 16 MiB of bytecode,
//             bench/support/ClassMix.hpp, enciphered, with a shipped version file) vs the raw work on the
//             same file: read it whole, PKCS5_PBKDF2_HMAC with SHA-1 for key and IV, bare EVP AES-256-CBC,
//             then a fresh Lua state with the plain-Lua class stub, luaL_loadbufferx and the run of the
//             chunk, the collector stopped during the run as a domain does (bench/support/RawLua.hpp).
//             Tearing down the player, or closing the raw state, is not timed. Every call is timed on
//             its own and the fastest calls are compared, which other load on the machine can only slow
//             down (this also leaves out the first boot's registration of the host types). Aim: 1.3.
//   hand-over: with a 16 MiB starter Running, the message that hands over to a 1 MiB game and the frames
//             until the game host is Running; the worst of those frames (the one that receives the
//             message, which drops the starter) vs an ordinary frame plus the raw load of the game's
//             archive, and the whole hand-over vs as many ordinary frames plus that raw load. Aim: 1.2.
//   forward:  one engine frame with one running starter host whose Update and LateUpdate are empty vs
//             Domain::Invoke of the same two methods, looked up through the running host's helper in the
//             same domain. The frame also pays for everything else a frame does (clocks, queues, the
//             Start, physics and routine phases, the entry object's other components), so the ratio is
//             the host's whole per-frame cost over the two script calls. Each side's best repetition is
//             compared; the frame is also the hand-over's ordinary frame.
//   helper:   the starter's cached Update called through VmHelper::CallStaticWithoutParams vs a raw
//             lua_pcall of an empty function through a registry reference (bench/support/RawLua.hpp), in
//             alternating batches of 2,000 calls; each side's fastest batch counts. Aim: at most 1.5.
// Peak memory is measured by host_memory (BootMemory.cpp), one fresh process per side.
// Repetitions interleave at random. The boot switches the engine log off; main switches it off first,
// so the setup prints nothing either.
#include <benchmark/benchmark.h>

#include "bench/host/StartupContent.hpp"
#include "bench/support/Comparison.hpp"
#include "bench/support/RawLua.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "host/VmEntryGame.hpp"
#include "host/shared/AppGlobal.hpp"
#include "platform/engine/Log.hpp"
#include "platform/vm/Assembly.hpp"
#include "platform/vm/Domain.hpp"

namespace gh::host {
namespace {

namespace fs = std::filesystem;
using services::EncryptionMagic;
using namespace gh::host::bench;

// The starter of `mebibytes` MiB of bytecode.
const StarterContent& BigStarter(std::size_t mebibytes) {
    static std::map<std::size_t, StarterContent> contents;
    auto it = contents.find(mebibytes);
    if (it == contents.end()) {
        const std::string chunk(Secrets().ns.View());
        it = contents
                 .emplace(mebibytes, MakeStarter("boot" + std::to_string(mebibytes),
                                                 gh::bench::ClassMixImage("Starter", mebibytes << 20, chunk,
                                                                          kStarterEntry)))
                 .first;
    }
    return it->second;
}
const StarterContent& EmptyStarter() {
    static const StarterContent content =
        MakeStarter("forward", vm::CompileAssembly(kStarterEntry, std::string(Secrets().ns.View())));
    return content;
}

using Clock = gh::bench::FastestCalls::Clock;

void EndCall(benchmark::State& state, const std::string& name, Clock::time_point start) {
    gh::bench::FastestCalls::End(state, name, start);
}

void BootToEnter(benchmark::State& state, const std::string& name, std::size_t mebibytes) {
    const StarterContent& content = BigStarter(mebibytes);
    for (auto _ : state) {
        const auto start = Clock::now();
        std::optional<BootedPlayer> booted(std::in_place, content);
        EndCall(state, name, start);
        if (const std::string problem = booted->Problem(); !problem.empty()) {
            state.SkipWithError(problem.c_str());
            break;
        }
        booted.reset();
    }
}

// Each raw boot on its own; closing the state is not timed.
void TimeRawBoot(benchmark::State& state, const std::string& name, const ArchiveContent& archive) {
    for (auto _ : state) {
        std::string error;
        const auto start = Clock::now();
        lua_State* L = RawBoot(archive, error);
        EndCall(state, name, start);
        if (L == nullptr) {
            state.SkipWithError(error.c_str());
            break;
        }
        lua_close(L);
    }
}

void RawBootToRun(benchmark::State& state, const std::string& name, std::size_t mebibytes) {
    TimeRawBoot(state, name, BigStarter(mebibytes).starter);
}

// The game's archive loaded raw: the hand-over's reference for the game's own load.
void RawGameLoad(benchmark::State& state, const std::string& name) {
    TimeRawBoot(state, name, BigStarter(16).game);
}

// The hand-over frames' figures of the fastest run: the worst frame and the whole, in seconds, and the
// number of frames.
struct HandOverTimes {
    double worstFrame = 0, whole = 0;
    int frames = 0;
};
std::optional<HandOverTimes>& FastestHandOver() {
    static std::optional<HandOverTimes> fastest;
    return fastest;
}

lang::Ref<VmEntryGame> RunningGame() {
    const auto entry = engine::SceneObject::Find(Entry::kObjectName);
    const auto game = entry ? entry->GetComponent<VmEntryGame>() : nullptr;
    return game && game->GetState() == ScriptHost::State::Running ? game : nullptr;
}

// A 16 MiB starter booted and Running; timed: the hand-over message with the frame that follows it, then
// each frame until the game host is Running.
void HandOverFrames(benchmark::State& state, const std::string& name) {
    const StarterContent& content = BigStarter(16);
    const auto config = GameConfig();
    for (auto _ : state) {
        state.PauseTiming();
        std::optional<BootedPlayer> booted(std::in_place, content);
        if (!booted->RunningOrSkip(state)) {
            state.ResumeTiming();
            break;
        }
        booted->Player().RunFrames(2);
        state.ResumeTiming();
        HandOverTimes times;
        const auto start = Clock::now();
        auto frameStart = start;
        AppGlobal::OnStartNextCall(config);
        constexpr int kMaxFrames = 10;
        bool running = false;
        while (!running && times.frames < kMaxFrames) {
            booted->Player().Step();
            const auto now = Clock::now();
            times.worstFrame =
                std::max(times.worstFrame, std::chrono::duration<double>(now - frameStart).count());
            frameStart = now;
            ++times.frames;
            running = RunningGame() != nullptr;
        }
        EndCall(state, name, start);
        times.whole = std::chrono::duration<double>(Clock::now() - start).count();
        state.PauseTiming();
        if (!running) {
            state.SkipWithError("the game host did not reach Running");
            state.ResumeTiming();
            break;
        }
        auto& fastest = FastestHandOver();
        if (!fastest || times.whole < fastest->whole) {
            fastest = times;
        }
        booted.reset();
        state.ResumeTiming();
    }
}

void HostFrame(benchmark::State& state) {
    BootedPlayer booted(EmptyStarter());
    if (!booted.RunningOrSkip(state)) {
        return;
    }
    const auto starter = BootedPlayer::Starter();
    booted.Player().RunFrames(2);  // steady frames from here on
    const auto updatesBefore = starter->EntryMethods()[0].calls;
    for (auto _ : state) {
        booted.Player().Step();
    }
    const auto methods = starter->EntryMethods();
    if (methods[0].calls - updatesBefore != static_cast<std::uint64_t>(state.iterations()) ||
        methods[1].calls != methods[0].calls) {
        state.SkipWithError("the frames did not forward Update and LateUpdate once each");
    }
}

void InvokeCachedMethods(benchmark::State& state) {
    BootedPlayer booted(EmptyStarter());
    if (!booted.RunningOrSkip(state)) {
        return;
    }
    const lang::Ref<VmHelper> helper = VmHelper::Ins;
    const auto type = helper->GetIType(lang::Text("Entry"));
    const auto update = helper->GetStaticMethod(type, "Update", 0, false);
    const auto lateUpdate = helper->GetStaticMethod(type, "LateUpdate", 0, false);
    if (!update || !lateUpdate) {
        state.SkipWithError("the starter's Update or LateUpdate was not found");
        return;
    }
    vm::Domain& domain = *helper->domain;
    const lang::Value none;
    for (auto _ : state) {
        benchmark::DoNotOptimize(domain.Invoke(update, none, {}));
        benchmark::DoNotOptimize(domain.Invoke(lateUpdate, none, {}));
    }
}

// The helper's cached call and the raw call in alternating batches; each side's fastest batch counts.
void HelperCallVsRawPcall(benchmark::State& state) {
    BootedPlayer booted(EmptyStarter());
    if (!booted.RunningOrSkip(state)) {
        return;
    }
    const lang::Ref<VmHelper> helper = VmHelper::Ins;
    const auto update = helper->GetStaticMethod(helper->GetIType(lang::Text("Entry")), "Update", 0, false);
    if (!update) {
        state.SkipWithError("the starter's Update was not found");
        return;
    }
    gh::bench::RawLuaCall raw;
    gh::bench::FastestCalls::TimePaired(
        state, 2000, "HelperCachedCall",
        [&] { benchmark::DoNotOptimize(helper->CallStaticWithoutParams(update)); }, "RawPcall",
        [&] { benchmark::DoNotOptimize(raw.Call()); });
}

}  // namespace
}  // namespace gh::host

int main(int argc, char** argv) {
    using namespace gh::host;
    gh::engine::Log::SetEnabled(false);

    using Timed = void(benchmark::State&, const std::string&, std::size_t);
    const std::size_t kSizes[] = {1, 16};
    for (std::size_t mebibytes : kSizes) {
        const std::string size = "/" + std::to_string(mebibytes) + "MiB";
        for (auto [name, fn] : {std::pair<std::string, Timed*>{"BootToEnter" + size, &BootToEnter},
                                {"RawBoot" + size, &RawBootToRun}}) {
            benchmark::RegisterBenchmark(name.c_str(), fn, name, mebibytes)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond)
                ->Repetitions(mebibytes == 1 ? 30 : 8);
        }
    }
    const std::string kHandOver = "HandOver/16MiBStarter";
    const std::string kGameLoad = "RawGameLoad/1MiB";
    benchmark::RegisterBenchmark(kHandOver.c_str(), HandOverFrames, kHandOver)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1)
        ->Repetitions(6);
    benchmark::RegisterBenchmark(kGameLoad.c_str(), RawGameLoad, kGameLoad)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    const std::string kFrame = "HostFrame/UpdateLateUpdate";
    const std::string kInvoke = "DomainInvoke/UpdateLateUpdate";
    const std::string kHelper = "HelperCallVsRawPcall/Update";
    benchmark::RegisterBenchmark(kFrame.c_str(), HostFrame)->ComputeStatistics("min", gh::bench::Smallest);
    benchmark::RegisterBenchmark(kInvoke.c_str(), InvokeCachedMethods)
        ->ComputeStatistics("min", gh::bench::Smallest);
    benchmark::RegisterBenchmark(kHelper.c_str(), HelperCallVsRawPcall)
        ->UseManualTime()
        ->ComputeStatistics("min", gh::bench::Smallest);

    if (!gh::bench::Initialize(argc, argv, 30, 0.05)) {
        return 2;
    }
    gh::bench::BestTimeReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const auto best = [](const std::string& name) {
        const auto seconds = gh::bench::FastestCalls::Of(name);
        return seconds ? std::optional(*seconds * 1e3) : std::nullopt;
    };
    std::printf("\n");
    for (std::size_t mebibytes : kSizes) {
        const std::string size = "/" + std::to_string(mebibytes) + "MiB";
        const auto boot = best("BootToEnter" + size);
        const auto raw = best("RawBoot" + size);
        if (boot && raw) {
            const StarterContent& content = BigStarter(mebibytes);
            std::printf(
                "fastest call, boot to Enter / raw read, decipher, load and run, %2zu MiB: %.3f"
                "  (%.2f ms / %.2f ms; aim <= 1.3; %zu bytes of bytecode, %zu enciphered)\n",
                mebibytes, *boot / *raw, *boot, *raw, content.starter.image.Length(),
                content.starter.enciphered.Length());
        }
    }
    const auto frame = reporter.Best(kFrame);
    const auto gameLoad = best(kGameLoad);
    if (const auto& handOver = FastestHandOver(); handOver && frame && gameLoad) {
        const double frameMs = *frame * 1e-6;
        std::printf(
            "hand-over, worst frame / (ordinary frame + raw game load): %.3f  (%.2f ms / (%.1f us + %.2f ms);"
            " aim <= 1.2)\n",
            handOver->worstFrame * 1e3 / (frameMs + *gameLoad), handOver->worstFrame * 1e3, frameMs * 1e3,
            *gameLoad);
        std::printf(
            "hand-over, %d frames / (%d ordinary frames + raw game load): %.3f  (%.2f ms / %.2f ms)\n",
            handOver->frames, handOver->frames,
            handOver->whole * 1e3 / (handOver->frames * frameMs + *gameLoad), handOver->whole * 1e3,
            handOver->frames * frameMs + *gameLoad);
    }
    const auto invoke = reporter.Best(kInvoke);
    if (frame && invoke) {
        std::printf(
            "best repetition, host frame / Domain::Invoke of Update and LateUpdate: %.3f"
            "  (%.0f ns / %.0f ns)\n",
            *frame / *invoke, *frame, *invoke);
    }
    const auto helperCall = gh::bench::FastestCalls::Of("HelperCachedCall");
    const auto raw = gh::bench::FastestCalls::Of("RawPcall");
    if (helperCall && raw) {
        std::printf(
            "fastest batches, VmHelper cached call / raw lua_pcall: %.3f  (%.1f ns / %.1f ns; aim <= 1.5)\n",
            *helperCall / *raw, *helperCall * 1e9, *raw * 1e9);
    }
    std::error_code ignored;
    std::filesystem::remove_all(Root(), ignored);
    return reporter.Failed() ? 1 : 0;
}
