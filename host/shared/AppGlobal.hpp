// The host's static entry points for the scripts and the two content version numbers.
#pragma once

#include <cstdint>

namespace gh::host {

class AppGlobal {
  public:
    AppGlobal() = default;

    // Version of the shipped content; -1 when none was read, 0 until the starter host writes it.
    static inline std::int32_t internalVer = 0;
    // Version of the downloaded content; -1 when none was read, 0 until first written.
    static inline std::int32_t externalVer = 0;
};

}  // namespace gh::host
