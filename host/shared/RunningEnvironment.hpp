// Platform flags and the boot step that runs once before the first scene loads.
#pragma once

namespace gh::host {

class RunningEnvironment {
  public:
    RunningEnvironment() = default;

    // All false until Init sets them; the host writes them only in Init and reads none of them.
    static inline bool isEditor = false;
    static inline bool isAndroid = false;
    static inline bool isIOS = false;
    static inline bool isDebug = false;
    static inline bool logUploadEnabled = false;

    // The boot step: stores 2 under KeyDefines::AOTCodeVer in the integer preferences, switches the
    // engine log off for good and sets the fixed flags (Android, not editor, iOS, debug or log upload).
    static void Init();
};

}  // namespace gh::host
