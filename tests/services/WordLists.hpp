// Word-list files for the filter's tests: a little-endian count, then each entry's 7-bit length and
// bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/lang/Bytes.hpp"

namespace gh::services::test {

inline lang::Bytes WordFile(const std::vector<std::string>& entries) {
    std::vector<std::uint8_t> file;
    const auto count = static_cast<std::uint32_t>(entries.size());
    for (int shift = 0; shift < 32; shift += 8) {
        file.push_back(static_cast<std::uint8_t>(count >> shift));
    }
    for (const std::string& entry : entries) {
        auto length = static_cast<std::uint32_t>(entry.size());
        while (length >= 0x80) {
            file.push_back(static_cast<std::uint8_t>(length | 0x80));
            length >>= 7;
        }
        file.push_back(static_cast<std::uint8_t>(length));
        file.insert(file.end(), entry.begin(), entry.end());
    }
    return lang::Bytes(std::move(file));
}

}  // namespace gh::services::test
