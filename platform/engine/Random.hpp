// The current player's seedable random numbers, as static calls. The generator is the engine's own
// (xoshiro128**), so a seed gives the same sequence on every platform and library. Every call raises
// InvalidOperationError when no player is current.
#pragma once

#include <cstdint>

namespace gh::engine {

class Random {
  public:
    // Restarts the sequence from `seed`. The player starts from PlayerOptions::randomSeed.
    static void InitState(std::uint32_t seed);
    // Uniform integer in [min, max); min when max <= min.
    static int Range(int min, int max);
    // Uniform float in [min, max], both ends included.
    static float Range(float min, float max);
};

}  // namespace gh::engine
