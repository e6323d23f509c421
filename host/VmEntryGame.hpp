// The game host: loads the game script assembly named by its GameEntryConfig and drives it until the
// application ends (ScriptHost.hpp has the shared road and what differs from the starter host). The
// hand-over adds it and sets entryConfig; it is never disposed.
#pragma once

#include "host/ScriptHost.hpp"
#include "host/shared/GameEntryConfig.hpp"

namespace gh::host {

class VmEntryGame : public ScriptHost {
  public:
    VmEntryGame();

    // Set by the hand-over right after the component is added; null ends loading at once.
    lang::Ref<GameEntryConfig> entryConfig;

    static inline const engine::MethodTable Methods{
        {"OnNativeCall", &VmEntryGame::OnNativeCall},
    };

  protected:
    lang::Ref<lang::Coroutine> InitializeVm() override;

  private:
    void Prewarm();
};

}  // namespace gh::host
