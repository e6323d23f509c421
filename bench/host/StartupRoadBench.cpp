// The start-up road's costs, each against a reference measured in the same run; the ratios print at the
// end (there is no limit: the exit status is 1 only when a benchmark failed).
//   boot:    a fresh player booted until the starter host is Running (its archive written under the
//            build's settings: about 1 MiB of generated source compiled to bytecode, enciphered, with a
//            shipped version file) vs the sum of its two big parts timed alone: Decrypt of the same
//            cipher text, and Domain::Create plus LoadAssembly of the deciphered image. Tearing down the
//            player, or the domain, is not timed on either side. Every call is timed on its own and the
//            fastest calls are compared, which other load on the machine can only slow down (this also
//            leaves out the first boot's registration of the host types).
//   forward: one engine frame with one running starter host whose Update and LateUpdate are empty vs
//            Domain::Invoke of the same two methods, looked up through the running host's helper in the
//            same domain. The frame also pays for everything else a frame does (clocks, queues, the
//            Start, physics and routine phases, the entry object's other components), so the ratio is
//            the host's whole per-frame cost over the two script calls. Each side's best repetition is
//            compared.
//   helper:  the starter's cached Update called through VmHelper::CallStaticWithoutParams vs a raw
//            lua_pcall of an empty function through a registry reference (bench/support/RawLua.hpp), in
//            alternating batches of 2,000 calls; each side's fastest batch counts. Aim: at most 1.5.
// Repetitions interleave at random. The boot switches the engine log off; main switches it off first,
// so the setup prints nothing either.
#include <benchmark/benchmark.h>

#include "bench/support/Comparison.hpp"
#include "bench/support/RawLua.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "gh/BuildSettings.hpp"
#include "host/Entry.hpp"
#include "host/ScriptArchive.hpp"
#include "host/VmEntryStarter.hpp"
#include "host/shared/KeyDefines.hpp"
#include "host/shared/LifecycleSingleton.hpp"
#include "host/shared/VmHelper.hpp"
#include "platform/engine/Application.hpp"
#include "platform/engine/AssetArchiveWriter.hpp"
#include "platform/engine/Log.hpp"
#include "platform/engine/Player.hpp"
#include "platform/engine/SceneObject.hpp"
#include "platform/vm/Assembly.hpp"
#include "platform/vm/Domain.hpp"
#include "services/EncryptionMagic.hpp"

namespace gh::host {
namespace {

namespace fs = std::filesystem;
using services::EncryptionMagic;

constexpr std::size_t kSourceSize = std::size_t{1} << 20;

// The starter's asset name, password and namespace, deciphered from the stored strings as the host does.
struct StarterSecrets {
    lang::Text name, password, ns;
};

const StarterSecrets& Secrets() {
    static const StarterSecrets secrets = [] {
        const lang::Text key(build::kStarterKeyText);
        return StarterSecrets{EncryptionMagic::DecryptDEString(KeyDefines::Starter, key),
                              EncryptionMagic::DecryptDEString(KeyDefines::EncryptPasswordStarter, key),
                              EncryptionMagic::DecryptDEString(lang::Text(build::kStarterNamespace), key)};
    }();
    return secrets;
}

// A starter with empty entry methods, followed by generated types until the source reaches `size`:
// each with fields, member methods and a typed static method, as a real assembly declares them.
std::string StarterSource(std::size_t size) {
    std::string src = R"lua(
local Entry = class "Starter.Entry" {}
Entry.static.Enter = function() end
Entry.static.Update = function() end
Entry.static.LateUpdate = function() end
)lua";
    for (int n = 0; src.size() < size; ++n) {
        const std::string i = std::to_string(n);
        src += "do\n  local C = class \"Starter.Gen" + i + "\" { fields = { hp = { \"int\", " + i +
               " }, name = { \"string\", \"gen" + i +
               "\" } } }\n"
               "  function C:Hit(x) self.hp = self.hp - x; return self.hp end\n"
               "  function C:Describe() return self.name .. \":\" .. tostring(self.hp) end\n"
               "  C.static.Sum = sig({ \"int\" }, \"int\", function(a)\n"
               "    local s = 0\n    for k = 1, a do s = s + k * " +
               i + " end\n    return s\n  end)\nend\n";
    }
    return src;
}

// One starter per shipped-assets directory: its archive as the host names it, and a version file.
struct StarterContent {
    fs::path assets;
    lang::Bytes enciphered;  // the text asset's bytes
    lang::Bytes image;       // the bytecode they decipher to
    std::size_t sourceSize = 0;
};

void WriteFile(const fs::path& path, std::span<const std::uint8_t> bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

fs::path Root() {
    static const fs::path root = fs::temp_directory_path() / ("gh-host-bench-" + std::to_string(::getpid()));
    return root;
}
fs::path DataDir() {
    return Root() / "data";
}

StarterContent MakeStarter(const std::string& dirName, std::size_t sourceSize) {
    StarterContent content;
    content.assets = Root() / dirName;
    fs::create_directories(content.assets);
    const std::string source = StarterSource(sourceSize);
    content.sourceSize = source.size();
    content.image = vm::CompileAssembly(source, "Starter");
    const StarterSecrets& s = Secrets();
    content.enciphered = EncryptionMagic::Encrypt(content.image, s.password, KeyDefines::EncryptSaltStarter);
    engine::AssetArchiveWriter writer;
    writer.AddTextAsset(ArchiveTextAssetName(s.name), content.enciphered);
    WriteFile(content.assets / ArchiveFileName(s.name).Str(),
              writer.Write(static_cast<std::size_t>(KeyDefines::ABOffset)).Span());
    const std::uint8_t version[4] = {1, 0, 0, 0};
    WriteFile(content.assets / KeyDefines::FILE_VER.Str(), version);
    return content;
}

const StarterContent& BigStarter() {
    static const StarterContent content = MakeStarter("boot", kSourceSize);
    return content;
}
const StarterContent& EmptyStarter() {
    static const StarterContent content = MakeStarter("forward", 0);
    return content;
}

// A booted engine: a player in deterministic frames whose scene 1 holds "Entry", started and run until
// the starter host has left its loading state. Going away, it clears the process-wide instances the
// boot set, so the next boot starts as the first did.
class BootedPlayer {
  public:
    explicit BootedPlayer(const StarterContent& content) : player_(Options()) {
        player_.SetFailureObserver([this](const lang::Ref<engine::Component>&, std::string_view message) {
            if (failure_.empty()) {
                failure_ = std::string(message);
            }
        });
        player_.RegisterScene(1, lang::Text("Main"),
                              [] { engine::SceneObject::Create(Entry::kObjectName)->AddComponent<Entry>(); });
        engine::Application::SetShippedAssetsPath(lang::Text(content.assets.string()));
        engine::Application::SetPersistentDataPath(lang::Text(DataDir().string()));
        player_.Start(1);
        player_.RunUntil(
            [] {
                const auto starter = Starter();
                return starter && starter->GetState() != ScriptHost::State::Loading;
            },
            30);
    }
    ~BootedPlayer() {
        VmHelper::Ins.reset();
        LifecycleSingleton::Ins.reset();
    }
    BootedPlayer(const BootedPlayer&) = delete;
    BootedPlayer& operator=(const BootedPlayer&) = delete;

    engine::Player& Player() noexcept { return player_; }

    static lang::Ref<VmEntryStarter> Starter() {
        const auto entry = engine::SceneObject::Find(Entry::kObjectName);
        return entry ? entry->GetComponent<VmEntryStarter>() : nullptr;
    }

    // Empty when the starter is Running and its start method was found and called once; else why not.
    std::string Problem() const {
        const auto starter = Starter();
        if (!starter || starter->GetState() != ScriptHost::State::Running) {
            return "the starter host did not reach Running" + (failure_.empty() ? "" : ": " + failure_);
        }
        const auto methods = starter->EntryMethods();
        if (!methods.back().found || methods.back().calls != 1) {
            return "the starter's start method was not called";
        }
        return "";
    }
    // Whether the boot succeeded; otherwise skips `state` with the problem.
    bool RunningOrSkip(benchmark::State& state) const {
        if (const std::string problem = Problem(); !problem.empty()) {
            state.SkipWithError(problem.c_str());
            return false;
        }
        return true;
    }

  private:
    static engine::PlayerOptions Options() {
        engine::PlayerOptions options;
        options.frameTime = 0.02;
        options.fixedDeltaTime = 0.02f;  // one physics pass a frame
        return options;
    }

    engine::Player player_;
    std::string failure_;
};

using Clock = gh::bench::FastestCalls::Clock;

void EndCall(benchmark::State& state, const std::string& name, Clock::time_point start) {
    gh::bench::FastestCalls::End(state, name, start);
}

void BootToEnter(benchmark::State& state, const std::string& name) {
    const StarterContent& content = BigStarter();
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

void DecryptAlone(benchmark::State& state, const std::string& name) {
    const StarterContent& content = BigStarter();
    const StarterSecrets& s = Secrets();
    for (auto _ : state) {
        const auto start = Clock::now();
        lang::Bytes plain =
            EncryptionMagic::Decrypt(content.enciphered, s.password, KeyDefines::EncryptSaltStarter);
        EndCall(state, name, start);
        benchmark::DoNotOptimize(plain.Data());
    }
}

void CreateAndLoadAlone(benchmark::State& state, const std::string& name) {
    const StarterContent& content = BigStarter();
    const std::string chunk(Secrets().ns.View());
    for (auto _ : state) {
        const auto start = Clock::now();
        lang::Ref<vm::Domain> domain = vm::Domain::Create(0);
        domain->LoadAssembly(content.image, chunk);
        EndCall(state, name, start);
        domain.reset();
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

    const std::string kBoot = "BootToEnter/1MiB";
    const std::string kDecrypt = "DecryptAlone/1MiB";
    const std::string kLoad = "DomainCreateAndLoadAlone/1MiB";
    const std::string kFrame = "HostFrame/UpdateLateUpdate";
    const std::string kInvoke = "DomainInvoke/UpdateLateUpdate";
    const std::string kHelper = "HelperCallVsRawPcall/Update";
    using Timed = void(benchmark::State&, const std::string&);
    for (auto [name, fn] : {std::pair<std::string, Timed*>{kBoot, &BootToEnter},
                            {kDecrypt, &DecryptAlone},
                            {kLoad, &CreateAndLoadAlone}}) {
        benchmark::RegisterBenchmark(name.c_str(), fn, name)->UseManualTime()->Unit(benchmark::kMillisecond);
    }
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
    const auto boot = best(kBoot);
    const auto decrypt = best(kDecrypt);
    const auto load = best(kLoad);
    if (boot && decrypt && load) {
        std::printf(
            "\nfastest call, boot to Enter / (Decrypt + Create and LoadAssembly): %.3f"
            "  (%.2f ms / %.2f + %.2f ms)\n",
            *boot / (*decrypt + *load), *boot, *decrypt, *load);
        std::printf("  starter: %zu bytes of source, %zu of bytecode, %zu enciphered\n",
                    BigStarter().sourceSize, BigStarter().image.Length(), BigStarter().enciphered.Length());
    }
    const auto frame = reporter.Best(kFrame);
    const auto invoke = reporter.Best(kInvoke);
    if (frame && invoke) {
        std::printf(
            "\nbest repetition, host frame / Domain::Invoke of Update and LateUpdate: %.3f"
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
