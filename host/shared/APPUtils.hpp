// Version files and archive file names.
#pragma once

#include <cstdint>

#include "platform/lang/Bytes.hpp"
#include "platform/lang/Text.hpp"

namespace gh::host {

class APPUtils {
  public:
    APPUtils() = default;

    // The version in a file: its first four bytes as a little-endian signed integer; -1 when no file
    // is at the path (or the path is null) or the file holds fewer than four bytes. A read error of an
    // existing file raises lang::IOError.
    static std::int32_t ReadVer(const lang::Text& path);
    // The same for bytes in memory: -1 for a null, empty or short array.
    static std::int32_t ReadVer(const lang::Bytes& bytes);
    // The name followed by ".bundle" (a null name gives ".bundle").
    static lang::Text ABExtension(const lang::Text& name);
};

}  // namespace gh::host
