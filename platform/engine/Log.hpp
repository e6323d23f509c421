// The engine's log: information and error lines with one global on-off switch. While the switch is
// off nothing is written anywhere. Lines go to a sink (standard error by default); tests and the
// client may install their own. Main-thread use; SetSink is not synchronised with writers.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

namespace gh::engine {

// The kind of a log line. Where a delegate shape or a host signature carries it, it crosses as its
// 32-bit value under the type word "int", not as a named enumeration: the interpreter has no
// enumeration types, so "int" needs no registration and scripts see the numbers below.
enum class LogLevel : std::int32_t { Info = 0, Error = 1 };

class Log {
  public:
    using Sink = std::function<void(LogLevel, std::string_view)>;

    static void Info(std::string_view line);
    static void Error(std::string_view line);

    static void SetEnabled(bool enabled) noexcept;
    static bool Enabled() noexcept;
    // Replaces the sink; an empty function restores the default (standard error). Returns the old one.
    static Sink SetSink(Sink sink);
};

}  // namespace gh::engine
