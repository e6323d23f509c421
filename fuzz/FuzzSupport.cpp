/*
 * Gives the fuzz targets their scratch file, silent log and failure exit. The directory and the
 * log sink are set up once per process through function-local statics, while the file is rewritten
 * at each call, so a path returned earlier then leads to the newer bytes.
 */
#include "fuzz/FuzzSupport.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <system_error>

#include "platform/engine/Log.hpp"

namespace gh::fuzz {
namespace {

// The scratch directory, made on first use and removed with its contents when the process exits.
class ScratchDirectory {
  public:
    ScratchDirectory() {
        std::string pattern = (std::filesystem::temp_directory_path() / "gh-fuzz-XXXXXX").string();
        // mkdtemp replaces the X's in place, hence the writable string.
        if (mkdtemp(pattern.data()) == nullptr) {
            Fail("cannot make the scratch directory");
        }
        dir_ = pattern;
    }
    ~ScratchDirectory() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;
    const std::filesystem::path& Path() const noexcept { return dir_; }

  private:
    std::filesystem::path dir_;
};

}  // namespace

std::filesystem::path WriteScratchFile(std::span<const std::uint8_t> bytes) {
    static const ScratchDirectory dir;
    std::filesystem::path path = dir.Path() / "input";
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Closing before the test flushes the buffer, so a write that fails only at that point is
    // caught too.
    out.close();
    if (!out) {
        Fail("cannot write the scratch file");
    }
    return path;
}

void SilenceLog() {
    static const bool silenced = [] {
        engine::Log::SetSink([](engine::LogLevel, std::string_view) {});
        return true;
    }();
    (void)silenced;
}

void Fail(std::string_view what) {
    std::fprintf(stderr, "fuzz invariant broken: %.*s\n", static_cast<int>(what.size()), what.data());
    std::fflush(stderr);
    std::abort();
}

}  // namespace gh::fuzz
