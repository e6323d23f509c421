// Writing asset archives: header, entry table, then the entries' data in the order added.
#include "platform/engine/AssetArchiveWriter.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "platform/lang/Error.hpp"

namespace gh::engine {
namespace {

// Writes little-endian integers and raw bytes into a buffer sized up front.
class Cursor {
  public:
    // Holds a reference, so the buffer must outlive the cursor. Neither write method grows it or
    // checks its end: it must already hold the exact total.
    explicit Cursor(std::vector<std::uint8_t>& out) : out_(out) {}
    // Writes the lowest byte first, so Int(0x0102, 2) stores 02 then 01. Bits above the requested
    // width are dropped silently.
    void Int(std::uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            out_[pos_++] = static_cast<std::uint8_t>(v >> (8 * i));
        }
    }
    void Raw(const void* data, std::size_t size) {
        // An empty vector's data() may be null, and memcpy must not be given a null pointer even
        // for zero bytes.
        if (size > 0) {
            std::memcpy(out_.data() + pos_, data, size);
            pos_ += size;
        }
    }

  private:
    std::vector<std::uint8_t>& out_;
    std::size_t pos_ = 0;
};

}  // namespace

void AssetArchiveWriter::AddTextAsset(const lang::Text& name, const lang::Bytes& bytes) {
    AddEntry(AssetKind::Text, name, bytes);
}

void AssetArchiveWriter::AddEntry(AssetKind kind, const lang::Text& name, const lang::Bytes& bytes) {
    lang::ThrowIfNull(name.IsNull(), "name");
    lang::ThrowIfNull(bytes.IsNull(), "bytes");
    const std::string& n = name.Str();
    // The upper bound also keeps the length within the two-byte field that Serialize writes.
    if (n.empty() || n.size() > 1024) {
        throw lang::ArgumentError("Failed to add asset '" + n + "': a name has 1 to 1024 bytes.");
    }
    if (std::any_of(entries_.begin(), entries_.end(), [&](const Pending& p) { return p.name == n; })) {
        throw lang::ArgumentError("Failed to add asset '" + n +
                                  "': the archive already has an entry of that name.");
    }
    // The bytes are copied, so later changes to the caller's array do not reach the archive.
    entries_.push_back({kind, n, std::vector<std::uint8_t>(bytes.Span().begin(), bytes.Span().end())});
}

std::vector<std::uint8_t> AssetArchiveWriter::Serialize() const {
    std::uint64_t tableSize = 0;
    std::uint64_t dataSize = 0;
    for (const auto& e : entries_) {
        // Kind, name length, name, then two 8-byte integers: a two-byte name makes a record of 21
        // bytes.
        tableSize += 1 + 2 + e.name.size() + 16;
        dataSize += e.bytes.size();
    }
    const std::uint64_t tableEnd = 20 + tableSize;
    std::vector<std::uint8_t> out(static_cast<std::size_t>(tableEnd + dataSize));
    Cursor cursor(out);
    cursor.Raw("GHAR", 4);
    cursor.Int(1, 2);
    cursor.Int(0, 2);
    cursor.Int(tableEnd + dataSize, 8);
    cursor.Int(entries_.size(), 4);
    // Offsets are assigned here before any data is written, so the data loop below must visit the
    // entries in the same order. With one two-byte name and 5 data bytes, the table ends at 41,
    // the entry's offset is 41 and the archive length is 46.
    std::uint64_t dataOffset = tableEnd;
    for (const auto& e : entries_) {
        cursor.Int(static_cast<std::uint8_t>(e.kind), 1);
        cursor.Int(e.name.size(), 2);
        cursor.Raw(e.name.data(), e.name.size());
        cursor.Int(dataOffset, 8);
        cursor.Int(e.bytes.size(), 8);
        dataOffset += e.bytes.size();
    }
    for (const auto& e : entries_) {
        cursor.Raw(e.bytes.data(), e.bytes.size());
    }
    return out;
}

lang::Bytes AssetArchiveWriter::Write(std::size_t leadingPadding) const {
    const auto archive = Serialize();
    lang::Bytes out(leadingPadding + archive.size());
    // Padding needs no change to the stored offsets, since they count from the archive's first
    // byte.
    std::memcpy(out.Data() + leadingPadding, archive.data(), archive.size());
    return out;
}

std::uint32_t AssetArchiveWriter::Crc() const {
    // Serializes afresh, so the value covers the entries added up to this call; adding another
    // makes an earlier result stale.
    const auto archive = Serialize();
    return static_cast<std::uint32_t>(crc32_z(0L, archive.data(), archive.size()));
}

}  // namespace gh::engine
