// Paths and switches of the host: the download directory ("dlc" under the persistent-data
// directory, fixed at the first GetDLCPath call) and the protocol pool switch that scripts may change.
// Main thread only; dlcPath is filled without a lock.
#pragma once

#include "platform/engine/Application.hpp"
#include "platform/lang/Text.hpp"

namespace gh::host {

class AppDefines {
  public:
    AppDefines() = default;

    // While true, the protocol create hook hands out pooled message objects.
    static inline bool ProtoPoolEnabled = true;
    // Name of the download directory.
    static const lang::Text DLCDirName;

    // The persistent-data directory joined with DLCDirName, computed at the first call and returned
    // unchanged afterwards. The directory is never created.
    static lang::Text GetDLCPath();
    // "IOS", "Windows", "Android", "WebGL" or "Others" for a runtime platform.
    static lang::Text GetDLCPlatformDirName(engine::RuntimePlatform platform);

  private:
    static inline lang::Text dlcPath;
    friend struct AppDefinesTestAccess;
};

}  // namespace gh::host
