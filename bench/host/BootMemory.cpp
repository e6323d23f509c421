// Peak memory of the boot with a 16 MiB starter against the raw work on the same archive.
//
// Without arguments it writes the archive (StartupContent.hpp) into a temporary directory and runs
// itself once per mode, each in a fresh process, so no run inherits another's heap:
//   idle      nothing: the process's own floor
//   project   a player booted until the starter host is Running (the whole road)
//   raw       the raw boot: file read, PBKDF2, bare EVP, a Lua state running the image
//   stages    the project's road step by step (archive, text asset, decipher, domain load, unload),
//             with the live heap after each step and the step's own peak
// Each mode prints its peak resident set (VmHWM) and the peak of live heap bytes, counted by the
// malloc family below (every allocation of the process, Lua's included, goes through it). The parent
// prints the ratios. Exit status 1 when a mode fails.
#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "bench/host/StartupContent.hpp"
#include "host/VmInitializer.hpp"
#include "platform/engine/AssetArchive.hpp"
#include "platform/engine/Log.hpp"
#include "platform/vm/Domain.hpp"

// Live heap bytes, counted by usable size, and their peak since the last Mark().
namespace {
std::atomic<std::size_t> live{0};
std::atomic<std::size_t> peak{0};

void Added(void* p) {
    if (p != nullptr) {
        const std::size_t now = live.fetch_add(malloc_usable_size(p)) + malloc_usable_size(p);
        std::size_t seen = peak.load();
        while (now > seen && !peak.compare_exchange_weak(seen, now)) {
        }
    }
}
void Removed(void* p) {
    if (p != nullptr) {
        live.fetch_sub(malloc_usable_size(p));
    }
}
}  // namespace

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* p, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* p);

void* malloc(std::size_t size) noexcept {
    void* p = __libc_malloc(size);
    Added(p);
    return p;
}
void* calloc(std::size_t count, std::size_t size) noexcept {
    void* p = __libc_calloc(count, size);
    Added(p);
    return p;
}
void* realloc(void* old, std::size_t size) noexcept {
    Removed(old);
    void* p = __libc_realloc(old, size);
    Added(p != nullptr ? p : (size == 0 ? nullptr : old));
    return p;
}
void free(void* p) noexcept {
    Removed(p);
    __libc_free(p);
}
void* memalign(std::size_t alignment, std::size_t size) noexcept {
    void* p = __libc_memalign(alignment, size);
    Added(p);
    return p;
}
void* aligned_alloc(std::size_t alignment, std::size_t size) noexcept {
    return memalign(alignment, size);
}
int posix_memalign(void** out, std::size_t alignment, std::size_t size) noexcept {
    *out = memalign(alignment, size);
    return *out != nullptr ? 0 : ENOMEM;
}
}

namespace gh::host::bench {
namespace {

constexpr double kMiB = 1024.0 * 1024.0;

double Mebibytes(std::size_t bytes) {
    return static_cast<double>(bytes) / kMiB;
}

// The peak resident set of this process so far, in bytes.
std::size_t PeakResident() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::strtoull(line.c_str() + 6, nullptr, 10) * 1024;
        }
    }
    return 0;
}

// Starts a step: its peak counts from the live bytes of now.
void Mark() {
    peak.store(live.load());
}

void Step(const char* what) {
    std::printf("step %-34s live %7.2f MiB  step peak %7.2f MiB\n", what, Mebibytes(live.load()),
                Mebibytes(peak.load()));
    Mark();
}

ArchiveContent Archive(const fs::path& dir, std::size_t cipherOffset, std::size_t cipherLength) {
    const StarterSecrets& s = Secrets();
    ArchiveContent archive;
    archive.file = dir / ArchiveFileName(s.name).Str();
    archive.password = s.password;
    archive.salt = KeyDefines::EncryptSaltStarter;
    archive.cipherOffset = cipherOffset;
    archive.cipherLength = cipherLength;
    return archive;
}

// The project's road by hand, as ScriptHost::LoadAssembly and VmInitializer take it.
bool Stages(const ArchiveContent& archive) {
    Mark();
    const auto opened =
        engine::AssetArchive::Open(lang::Text(archive.file.string()), 0, KeyDefines::ABOffset);
    Step("archive opened");
    const auto asset = opened->LoadTextAsset(ArchiveTextAssetName(Secrets().name).View());
    Step("text asset loaded");
    lang::Bytes image = EncryptionMagic::Decrypt(asset->SharedBytes(), archive.password, archive.salt);
    Step("deciphered");
    lang::Ref<vm::Domain> domain = vm::Domain::Create(0);
    Step("domain made");
    domain->LoadAssembly(image, std::string(Secrets().ns.View()), VmInitializer::DeploymentKey());
    Step("assembly loaded");
    opened->Unload(true);
    Step("archive unloaded");
    image = lang::Bytes();
    Step("image dropped (held by the host's road until its end)");
    return true;
}

bool RawStages(const ArchiveContent& archive) {
    std::string error;
    Mark();
    std::vector<std::uint8_t> plain = RawDecipher(archive, error);
    Step("raw: read and deciphered (file dropped)");
    lua_State* L = gh::bench::RawLoadAndRun(RawChunk(plain), "=Starter", error);
    Step("raw: state loaded and run");
    if (L == nullptr) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return false;
    }
    lua_close(L);
    return true;
}

int RunMode(const std::string& mode, const fs::path& dir, std::size_t cipherOffset,
            std::size_t cipherLength) {
    engine::Log::SetEnabled(false);
    const ArchiveContent archive = Archive(dir, cipherOffset, cipherLength);
    Mark();
    bool ok = true;
    if (mode == "project") {
        StarterContent content;
        content.assets = dir;
        BootedPlayer booted(content);
        if (const std::string problem = booted.Problem(); !problem.empty()) {
            std::fprintf(stderr, "%s\n", problem.c_str());
            ok = false;
        }
    } else if (mode == "raw") {
        std::string error;
        lua_State* L = RawBoot(archive, error);
        ok = L != nullptr;
        if (ok) {
            lua_close(L);
        } else {
            std::fprintf(stderr, "%s\n", error.c_str());
        }
    } else if (mode == "stages") {
        ok = RawStages(archive) && Stages(archive);
    } else if (mode != "idle") {
        std::fprintf(stderr, "unknown mode '%s'\n", mode.c_str());
        return 2;
    }
    std::printf("peak %s %zu %zu\n", mode.c_str(), PeakResident(), peak.load());
    std::error_code ignored;
    fs::remove_all(Root(), ignored);
    return ok ? 0 : 1;
}

// Runs one mode in a fresh process; keeps its "peak" line's figures and echoes its other lines.
bool RunChild(const char* self, const std::string& mode, const std::string& args,
              std::map<std::string, std::pair<std::size_t, std::size_t>>& peaks) {
    const std::string command = std::string(self) + " " + mode + " " + args;
    std::FILE* child = popen(command.c_str(), "r");
    if (child == nullptr) {
        return false;
    }
    char line[512];
    while (std::fgets(line, sizeof line, child) != nullptr) {
        char name[32];
        std::size_t rss = 0, heap = 0;
        if (std::sscanf(line, "peak %31s %zu %zu", name, &rss, &heap) == 3) {
            peaks[name] = {rss, heap};
        } else {
            std::fputs(line, stdout);
        }
    }
    return pclose(child) == 0;
}

int Parent(const char* self) {
    engine::Log::SetEnabled(false);
    const StarterContent content =
        MakeStarter("memory", gh::bench::ClassMixImage("Starter", std::size_t{16} << 20,
                                                       std::string(Secrets().ns.View()), kStarterEntry));
    const std::string args = "'" + content.assets.string() + "' " +
                             std::to_string(content.starter.cipherOffset) + " " +
                             std::to_string(content.starter.enciphered.Length());
    std::printf("16 MiB starter: %zu bytes of bytecode, %zu enciphered\n", content.starter.image.Length(),
                content.starter.enciphered.Length());
    std::map<std::string, std::pair<std::size_t, std::size_t>> peaks;
    bool ok = true;
    for (const char* mode : {"idle", "raw", "project", "stages"}) {
        ok = RunChild(self, mode, args, peaks) && ok;
    }
    for (const auto& [mode, figures] : peaks) {
        std::printf("%-8s peak resident %7.2f MiB, peak live heap %7.2f MiB\n", mode.c_str(),
                    Mebibytes(figures.first), Mebibytes(figures.second));
    }
    if (peaks.count("project") && peaks.count("raw")) {
        std::printf("peak resident, boot / raw: %.3f  (aim <= 1.1)\n",
                    static_cast<double>(peaks["project"].first) / static_cast<double>(peaks["raw"].first));
        std::printf("peak live heap, boot / raw: %.3f\n",
                    static_cast<double>(peaks["project"].second) / static_cast<double>(peaks["raw"].second));
    }
    std::error_code ignored;
    fs::remove_all(Root(), ignored);
    return ok ? 0 : 1;
}

}  // namespace
}  // namespace gh::host::bench

int main(int argc, char** argv) {
    using namespace gh::host::bench;
    if (argc == 1) {
        return Parent(argv[0]);
    }
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s [idle|project|raw|stages DIR CIPHER-OFFSET CIPHER-LENGTH]\n",
                     argv[0]);
        return 2;
    }
    return RunMode(argv[1], argv[2], std::strtoull(argv[3], nullptr, 10),
                   std::strtoull(argv[4], nullptr, 10));
}
