// The host's static entry points for the scripts (hand-over, restart, quit) and the two content
// version numbers. Main thread.
#pragma once

#include <cstdint>

#include "platform/lang/Object.hpp"

namespace gh::host {

class GameEntryConfig;

class AppGlobal {
  public:
    AppGlobal() = default;

    // Version of the shipped content; -1 when none was read, 0 until the starter host writes it.
    static inline std::int32_t internalVer = 0;
    // Version of the downloaded content; -1 when none was read, 0 until first written.
    static inline std::int32_t externalVer = 0;

    // Asks for the hand-over to the game: stops every routine on LifecycleSingleton::Ins, then sends
    // "OnStartNextCall" with `config` to the scene object "Entry" (receiver required). Raises
    // NullReferenceError when Ins is unset, before anything is stopped; no "Entry" object: nothing sent.
    static void OnStartNextCall(const lang::Ref<GameEntryConfig>& config);
    // Asks for a restart of the starter: as above with the message "OnStartRestartCall", no argument.
    static void OnStartRestartCall();
    // Asks the engine to quit the application.
    static void Quit();
};

}  // namespace gh::host
