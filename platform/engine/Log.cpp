/*
 * Passes each log line through one switch and then to one replaceable sink. The switch is a
 * relaxed atomic, read before the sink is touched, so turning the log off skips the sink entirely.
 */
#include "platform/engine/Log.hpp"

#include <atomic>
#include <cstdio>
#include <utility>

namespace gh::engine {
namespace {

std::atomic<bool> gEnabled{true};

void WriteToStderr(LogLevel level, std::string_view line) {
    std::fprintf(stderr, "%s%.*s\n", level == LogLevel::Error ? "error: " : "", static_cast<int>(line.size()),
                 line.data());
}

Log::Sink& CurrentSink() {
    // Built on first use, so it is ready even for a caller that logs during static initialisation.
    static Log::Sink sink = WriteToStderr;
    return sink;
}

void Write(LogLevel level, std::string_view line) {
    if (gEnabled.load(std::memory_order_relaxed)) {
        CurrentSink()(level, line);
    }
}

}  // namespace

void Log::Info(std::string_view line) {
    Write(LogLevel::Info, line);
}
void Log::Error(std::string_view line) {
    Write(LogLevel::Error, line);
}
void Log::SetEnabled(bool enabled) noexcept {
    gEnabled.store(enabled, std::memory_order_relaxed);
}
bool Log::Enabled() noexcept {
    return gEnabled.load(std::memory_order_relaxed);
}

Log::Sink Log::SetSink(Sink sink) {
    // Calling an empty std::function throws, so the stored sink is kept callable.
    if (!sink) {
        sink = WriteToStderr;
    }
    return std::exchange(CurrentSink(), std::move(sink));
}

}  // namespace gh::engine
