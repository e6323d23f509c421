// Stream reuse for scripts (empty a memory stream, or refill it, in place) and a pair of profiling
// marker hooks that do nothing. Static members only.
#pragma once

#include "platform/lang/Bytes.hpp"
#include "platform/lang/MemoryStream.hpp"
#include "platform/lang/Text.hpp"

namespace gh::services {

class APIHelper {
  public:
    APIHelper() = default;

    // Sets the stream's length to 0, then its position to 0. Raises NullReferenceError for a null
    // stream, and the stream's InvalidOperationError once it is disposed.
    static void ClearMemoryStream(const lang::Ref<lang::MemoryStream>& ms);
    // Empties the stream, writes all of `bytes` and moves back to 0: the stream then holds exactly
    // `bytes` and reads from their start. Raises NullReferenceError for a null stream (before anything
    // is done) and for a null array (after the stream was emptied); the stream's own errors pass
    // through. (lang::MemoryStream always grows, so the bytes always fit.)
    static void WriteMemoryStream(const lang::Ref<lang::MemoryStream>& ms, const lang::Bytes& bytes);

    // Do nothing. Never raise.
    static void BeginSample(const lang::Text& tag) noexcept;
    static void EndSample() noexcept {}
};

}  // namespace gh::services
