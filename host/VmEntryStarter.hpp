// The starter host: loads the first script assembly, the starter, and drives it (ScriptHost.hpp has the
// shared road and the table of what differs from the game host). The entry component adds it before its
// own first frame; the hand-over and a restart dispose of it.
#pragma once

#include "host/ScriptHost.hpp"

namespace gh::host {

class VmEntryStarter : public ScriptHost {
  public:
    VmEntryStarter();

    // Calls the script's "Dispose" (when a helper is held and the method was found), then drops the
    // helper, disposes of the initializer (which clears VmHelper::Ins) and clears all seven cached
    // methods. A second call changes nothing. Does not remove the component.
    void Dispose();
    // Handler of the message "OnStartRestartCall": Dispose.
    void OnStartRestartCall();

    static inline const engine::MethodTable Methods{
        {"OnStartRestartCall", &VmEntryStarter::OnStartRestartCall},
        {"OnNativeCall", &VmEntryStarter::OnNativeCall},
    };

  protected:
    lang::Ref<lang::Coroutine> InitializeVm() override;

  private:
    void Prewarm();
};

}  // namespace gh::host
