// Start-up hooks: static operations registered before the player starts. When a player starts
// (Player::Start), it runs every registered hook once, in registration order, before it loads the
// first scene; hooks registered later wait for the next player. A failing hook is reported on the
// error log and the start goes on. Register at namespace scope with a static Registrar:
//
//     static engine::StartupHook::Registrar registerBindings([] { ... });
#pragma once

#include <functional>
#include <utility>

namespace gh::engine {

class StartupHook {
  public:
    // Keeps `hook` for the life of the process. Main thread (or static initialisation).
    static void Register(std::function<void()> hook);

    struct Registrar {
        explicit Registrar(std::function<void()> hook) { Register(std::move(hook)); }
    };
};

}  // namespace gh::engine
