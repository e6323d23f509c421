// How long the client's default splash holds the first scene, for tests that run the client.
#pragma once

#include <string>

namespace gh::app::gamehost::testing {

// 5 s of 1/60 s frames: the flowing-light splash asks for scene 1, where the scripts run, in frame 300.
inline constexpr int kSplashFrames = 300;

// `frames` frames after the splash, as a command-line value.
inline std::string AfterSplash(long frames) {
    return std::to_string(kSplashFrames + frames);
}

}  // namespace gh::app::gamehost::testing
