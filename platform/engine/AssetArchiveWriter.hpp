// Builds asset archives in the format AssetArchive.hpp describes (used by the content tool and tests).
// Entries are written in the order added.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/engine/AssetArchive.hpp"
#include "platform/lang/Bytes.hpp"
#include "platform/lang/Text.hpp"

namespace gh::engine {

class AssetArchiveWriter {
  public:
    // Raises ArgumentNullError for a null name or bytes, ArgumentError for an empty, over-long
    // (more than 1024 bytes) or duplicate name.
    void AddTextAsset(const lang::Text& name, const lang::Bytes& bytes);
    // An entry of any kind (other kinds are kept by readers but not loaded as text); same errors.
    void AddEntry(AssetKind kind, const lang::Text& name, const lang::Bytes& bytes);

    // The archive, preceded by `leadingPadding` zero bytes (open it at that offset).
    lang::Bytes Write(std::size_t leadingPadding = 0) const;
    // The CRC-32 of the archive as Write lays it out (padding excluded): the value to pass to Open.
    std::uint32_t Crc() const;

  private:
    struct Pending {
        AssetKind kind;
        std::string name;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<std::uint8_t> Serialize() const;

    std::vector<Pending> entries_;
};

}  // namespace gh::engine
