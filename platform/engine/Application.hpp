// Application-wide state of the current player, as static calls: directories, platform, target
// frame rate, quit. Every call raises InvalidOperationError when no player is current.
#pragma once

#include "platform/lang/Text.hpp"

namespace gh::engine {

// The platform the client runs on; the numbers are fixed (the host stores and compares them).
enum class RuntimePlatform : int {
    MacOSEditor = 0,
    MacOSPlayer = 1,
    WindowsPlayer = 2,
    WindowsEditor = 7,
    IPhonePlayer = 8,
    Android = 11,
    LinuxPlayer = 13,
    LinuxEditor = 16,
    WebGLPlayer = 17,
};

class Application {
  public:
    // Directory of the assets shipped with the client (read-only at run time). Empty until set.
    static lang::Text ShippedAssetsPath();
    static void SetShippedAssetsPath(lang::Text path);
    // Directory for data the client keeps between runs. Empty until set.
    static lang::Text PersistentDataPath();
    static void SetPersistentDataPath(lang::Text path);

    // Android unless set.
    static RuntimePlatform Platform();
    static void SetPlatform(RuntimePlatform platform);

    // Frames per second the real-time mode paces to; 0 or less: as fast as possible (the default, -1).
    // The deterministic mode keeps its fixed frame time.
    static int TargetFrameRate();
    static void SetTargetFrameRate(int framesPerSecond);

    // Requests the end of the frame loop: at the end of the current frame (or at the next Step when
    // called between frames) every enabled component gets OnApplicationQuit, then the loop ends.
    static void Quit();
    static bool IsQuitting();
};

}  // namespace gh::engine
