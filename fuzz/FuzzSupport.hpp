// What every fuzz target shares: a scratch file for the readers that take a path, a silent engine log,
// and the one way a target reports a broken invariant (an abort, which libFuzzer and the replay test
// both see as a crash). Each target is a plain function, FuzzOne, declared in Targets.hpp; the libFuzzer
// entry that calls it is generated per target by the build, so the replay test links the functions
// without libFuzzer.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

namespace gh::fuzz {

// Writes `bytes` to this process's scratch file and returns its path. The file lives in a private
// directory made under the system's temporary directory on first use and removed at exit; each call
// replaces the previous contents. Aborts when the file cannot be written.
std::filesystem::path WriteScratchFile(std::span<const std::uint8_t> bytes);

// Sends the engine's log lines nowhere (the log stays enabled, so its callers' code paths still run).
void SilenceLog();

// Reports a broken invariant on standard error and aborts.
[[noreturn]] void Fail(std::string_view what);

}  // namespace gh::fuzz
