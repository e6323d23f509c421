// The engine's log: information and error lines with one global on-off switch. While the switch is
// off nothing is written anywhere. Lines go to a sink (standard error by default); tests and the
// client may install their own. Main-thread use; SetSink is not synchronised with writers.
#pragma once

#include <functional>
#include <string_view>

namespace gh::engine {

enum class LogLevel { Info, Error };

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
