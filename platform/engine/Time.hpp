// The current player's clocks, as static calls. Every call raises InvalidOperationError when no
// player is current. Clocks are in seconds and start at 0 when the player is made; each frame
// advances them before any of its callbacks run (Player.hpp gives the frame order).
#pragma once

namespace gh::engine {

class Time {
  public:
    // Frames started so far: 0 before the first frame, n during the n-th.
    static int FrameCount();
    // Scaled clock and the scaled length of this frame. Inside FixedUpdate these are the physics
    // clock and FixedDeltaTime.
    static float ScaledTime();
    static float DeltaTime();
    // The same, unaffected by the time scale.
    static float UnscaledTime();
    static float UnscaledDeltaTime();
    // The real clock: live wall time in the real-time mode, the per-frame real step in the
    // deterministic mode.
    static float RealtimeSinceStartup();
    // Scaled time since the active scene was loaded.
    static float TimeSinceLevelLoad();

    // Factor from real to scaled time; 0 freezes the scaled clock. Raises ArgumentError when negative.
    static float TimeScale();
    static void SetTimeScale(float scale);

    // Step of the physics clock (FixedUpdate). Raises ArgumentError unless positive.
    static float FixedDeltaTime();
    static void SetFixedDeltaTime(float seconds);
};

}  // namespace gh::engine
