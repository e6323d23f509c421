// Reading asset archives. The opener trusts nothing in the file: it reads the fixed header first,
// checks the claimed length against the bytes that remain in the file before reading on, checks the
// entry count against the length before reserving, and checks every name and data range against
// the archive's bounds (with overflow-safe arithmetic: a range is compared as `length <= L - offset`).
// The archive holds no data of its own, only the open file: each text asset reads its range into its
// own array, the one copy of its bytes in memory, so assets outlive an unload unless it destroys them.
// Hazard: the file may change after Open; a read that comes up short then raises instead of trusting
// the table.
#include "platform/engine/AssetArchive.hpp"

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/engine/Log.hpp"
#include "platform/lang/Error.hpp"

namespace gh::engine {
namespace {

// The fixed header is 20 bytes: magic at 0, version at 4, flags at 6, archive length at 8 and
// entry count at 16, the numbers little-endian.
constexpr std::uint8_t kMagic[4] = {'G', 'H', 'A', 'R'};
constexpr std::uint16_t kVersion = 1;
constexpr std::size_t kHeaderSize = 20;
// The smallest table record: one kind byte, a two-byte name length, a one-byte name, then eight
// bytes each for data offset and length, 20 in all.
constexpr std::size_t kMinRecordSize = 1 + 2 + 1 + 8 + 8;
constexpr std::size_t kMaxNameLength = 1024;

// Bounds the checksum's buffer, so memory use does not grow with the archive's length.
constexpr std::size_t kCrcChunk = std::size_t{1} << 20;

// Starts at the last byte, the most significant, and shifts each earlier one in below it: bytes 01
// 02 give 2, then 2 * 256 + 1 = 513. `bytes` must not exceed 8, or the high bytes are shifted out.
std::uint64_t ReadLE(const std::uint8_t* p, int bytes) {
    std::uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) {
        v = (v << 8) | p[i];
    }
    return v;
}

// FormatError means that the file's contents are wrong; ReadFailed below raises IOError when the
// file itself could not be used.
[[noreturn]] void Malformed(const lang::Text& path, const std::string& reason) {
    throw lang::FormatError("Failed to open asset archive '" + path.Str() + "': " + reason + ".");
}

[[noreturn]] void ReadFailed(const lang::Text& path, const std::string& reason) {
    throw lang::IOError("Failed to read asset archive '" + path.Str() + "': " + reason + ".");
}

// Reads exactly `size` bytes; a short read is an IOError on a stream error, truncation otherwise.
void ReadExactly(std::FILE* f, const lang::Text& path, std::uint8_t* into, std::size_t size) {
    if (std::fread(into, 1, size, f) != size) {
        if (std::ferror(f)) {
            ReadFailed(path, std::strerror(errno));
        }
        Malformed(path, "the archive is truncated");
    }
}

// `at` counts from the start of the file, not of the archive, so callers include the archive's
// offset.
void SeekTo(std::FILE* f, const lang::Text& path, std::uint64_t at) {
    if (fseeko(f, static_cast<off_t>(at), SEEK_SET) != 0) {
        ReadFailed(path, std::strerror(errno));
    }
}

// Reads exactly `into.size()` bytes from `at`, past the stream's buffer (which may hold bytes of an
// older state of the file).
void ReadAt(int fd, const lang::Text& path, std::uint64_t at, std::span<std::uint8_t> into) {
    // pread may return fewer bytes than asked, so the loop continues from `done`. An empty range
    // makes no call.
    for (std::size_t done = 0; done < into.size();) {
        const ssize_t got = pread(fd, into.data() + done, into.size() - done, static_cast<off_t>(at + done));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            ReadFailed(path, std::strerror(errno));
        }
        // Zero bytes means the end of the file; without this exit the loop would never finish.
        if (got == 0) {
            Malformed(path, "the archive is truncated");
        }
        done += static_cast<std::size_t>(got);
    }
}

// The CRC-32 of `length` bytes from `at`, read in chunks.
std::uint32_t Crc32Of(std::FILE* f, const lang::Text& path, std::uint64_t at, std::uint64_t length) {
    SeekTo(f, path, at);
    // A 2.5 MiB range is read as 1, 1 and 0.5 MiB. With a zero length the buffer is empty and the
    // loop does not run.
    std::vector<std::uint8_t> chunk(static_cast<std::size_t>(std::min<std::uint64_t>(length, kCrcChunk)));
    uLong crc = crc32_z(0L, nullptr, 0);
    for (std::uint64_t done = 0; done < length;) {
        const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(length - done, chunk.size()));
        ReadExactly(f, path, chunk.data(), size);
        crc = crc32_z(crc, chunk.data(), size);
        done += size;
    }
    return static_cast<std::uint32_t>(crc);
}

}  // namespace

AssetArchive::AssetArchive(Passkey, lang::Text path, File file, std::uint64_t offset,
                           std::map<std::string, Entry, std::less<>> entries)
    : path_(std::move(path)), file_(std::move(file)), offset_(offset), entries_(std::move(entries)) {}

// Returns null only when no file is found; other failures raise. `offset` lets an archive start
// inside a larger file, and the positions stored in the archive count from there. A `crc` of 0
// skips the checksum.
lang::Ref<AssetArchive> AssetArchive::Open(const lang::Text& path, std::uint32_t crc, std::uint64_t offset) {
    lang::ThrowIfNull(path.IsNull(), "path");
    std::error_code ec;
    // With an error code this overload returns false instead of throwing, so a failed lookup also
    // ends in the null result.
    if (!std::filesystem::exists(std::filesystem::path(path.Str()), ec)) {
        Log::Error("Failed to open asset archive '" + path.Str() + "': no file at that path.");
        return nullptr;
    }
    File file(std::fopen(path.Str().c_str(), "rb"));
    if (!file) {
        ReadFailed(path, std::strerror(errno));
    }
    struct stat info {};
    // Asks the open descriptor rather than the path, so the size belongs to the file being read
    // even if the path has since been replaced.
    if (fstat(fileno(file.get()), &info) != 0) {
        ReadFailed(path, std::strerror(errno));
    }
    if (!S_ISREG(info.st_mode)) {
        ReadFailed(path, "it is not a regular file");
    }
    const auto fileSize = static_cast<std::uint64_t>(info.st_size);
    // The first test keeps the subtraction from wrapping. In a 100-byte file offset 80 leaves just
    // enough for the header, and 81 is refused.
    if (offset > fileSize || fileSize - offset < kHeaderSize) {
        Malformed(path, "no archive header at offset " + std::to_string(offset) + " of a " +
                            std::to_string(fileSize) + "-byte file");
    }
    const std::uint64_t remaining = fileSize - offset;
    SeekTo(file.get(), path, offset);

    std::uint8_t header[kHeaderSize];
    ReadExactly(file.get(), path, header, kHeaderSize);
    if (std::memcmp(header, kMagic, sizeof kMagic) != 0) {
        Malformed(path, "bad magic");
    }
    if (ReadLE(header + 4, 2) != kVersion) {
        Malformed(path, "unsupported format version " + std::to_string(ReadLE(header + 4, 2)));
    }
    if (ReadLE(header + 6, 2) != 0) {
        Malformed(path, "unknown flags");
    }
    const std::uint64_t length = ReadLE(header + 8, 8);
    const std::uint64_t count = ReadLE(header + 16, 4);
    // The length includes the header, and bytes after the archive are allowed. The lower bound
    // also keeps the subtraction in the next check from wrapping.
    if (length < kHeaderSize || length > remaining) {
        Malformed(path, "the archive is truncated (it claims " + std::to_string(length) + " bytes, " +
                            std::to_string(remaining) + " remain)");
    }
    // A 100-byte archive has 80 bytes after its header, so it can hold at most 4 records. This
    // limits the reserve below, which a corrupt count could otherwise make huge.
    if (count > (length - kHeaderSize) / kMinRecordSize) {
        Malformed(path, "the entry count " + std::to_string(count) + " does not fit the archive");
    }

    struct Record {
        std::string name;
        Entry entry;
    };
    // Records are collected first because their data ranges can only be checked once the table's
    // end is known.
    std::vector<Record> records;
    records.reserve(static_cast<std::size_t>(count));
    // Counts from the archive's start, in step with the stream. It never passes `length`, so
    // `length - pos` cannot wrap.
    std::uint64_t pos = kHeaderSize;
    std::uint8_t fixed[16];
    for (std::uint64_t i = 0; i < count; ++i) {
        if (length - pos < 3) {
            Malformed(path, "the entry table is truncated");
        }
        ReadExactly(file.get(), path, fixed, 3);
        const std::uint8_t kind = fixed[0];
        const auto nameLength = static_cast<std::size_t>(ReadLE(fixed + 1, 2));
        pos += 3;
        if (nameLength == 0 || nameLength > kMaxNameLength) {
            Malformed(path, "entry " + std::to_string(i) + " has a name of " + std::to_string(nameLength) +
                                " bytes");
        }
        if (length - pos < nameLength + 16) {
            Malformed(path, "the entry table is truncated");
        }
        std::string name(nameLength, '\0');
        ReadExactly(file.get(), path, reinterpret_cast<std::uint8_t*>(name.data()), nameLength);
        ReadExactly(file.get(), path, fixed, 16);
        pos += nameLength + 16;
        records.push_back({std::move(name), Entry{kind, ReadLE(fixed, 8), ReadLE(fixed + 8, 8)}});
    }
    const std::uint64_t tableEnd = pos;
    std::map<std::string, Entry, std::less<>> entries;
    for (auto& record : records) {
        const Entry& e = record.entry;
        // With a table ending at 60 and a length of 100, offset 90 may have length 10 but not 11.
        // An empty entry may sit at 100 exactly.
        if (e.offset < tableEnd || e.offset > length || e.length > length - e.offset) {
            Malformed(path, "entry '" + record.name + "' lies outside the archive data");
        }
        if (!entries.emplace(record.name, e).second) {
            Malformed(path, "duplicate entry '" + record.name + "'");
        }
    }
    // Covers the header, table and data, but nothing beyond `length`. It runs last, so a malformed
    // table is reported without reading all the data.
    if (crc != 0) {
        const std::uint32_t actual = Crc32Of(file.get(), path, offset, length);
        if (actual != crc) {
            Malformed(path, "CRC mismatch (expected " + std::to_string(crc) + ", found " +
                                std::to_string(actual) + ")");
        }
    }
    return std::make_shared<AssetArchive>(Passkey{}, path, std::move(file), offset, std::move(entries));
}

// Gives null for an unknown name or an entry of another kind. Each call reads the file again and
// makes a separate asset.
lang::Ref<TextAsset> AssetArchive::LoadTextAsset(std::string_view name) {
    if (unloaded_) {
        throw lang::InvalidOperationError("Failed to load asset '" + std::string(name) + "' from '" +
                                          path_.Str() + "': the archive is unloaded.");
    }
    auto it = entries_.find(name);
    if (it == entries_.end() || it->second.kind != static_cast<std::uint8_t>(AssetKind::Text)) {
        return nullptr;
    }
    lang::Bytes bytes(static_cast<std::size_t>(it->second.length));
    // Entry offsets are relative to the archive, hence the sum. A failed read raises before the
    // asset is recorded in `loaded_`.
    ReadAt(fileno(file_.get()), path_, offset_ + it->second.offset, bytes.Span());
    auto asset = std::make_shared<TextAsset>(lang::Text(it->first), std::move(bytes));
    // Drops the records of assets already released, so repeated loads do not make the list grow
    // without end.
    std::erase_if(loaded_, [](const std::weak_ptr<TextAsset>& w) { return w.expired(); });
    loaded_.push_back(asset);
    return asset;
}

// Only the first call has an effect: after an unload that kept the assets, a later call with true
// does not destroy them, since `loaded_` is already empty.
void AssetArchive::Unload(bool unloadAllLoadedObjects) {
    if (unloaded_) {
        return;
    }
    unloaded_ = true;
    file_.reset();
    entries_.clear();
    if (unloadAllLoadedObjects) {
        for (const auto& weak : loaded_) {
            if (auto asset = weak.lock()) {
                asset->Destroy();
            }
        }
    }
    loaded_.clear();
}

namespace {

// Destroy empties the bytes, so without this check a destroyed asset would read like an empty one.
void ThrowIfDestroyed(const TextAsset& asset) {
    if (asset.IsDestroyed()) {
        throw lang::InvalidOperationError("Failed to read text asset '" + std::string(asset.Name().View()) +
                                          "': it is destroyed.");
    }
}

}  // namespace

// Builds a new array from the contents, while SharedBytes hands out the member itself.
lang::Bytes TextAsset::GetBytes() const {
    ThrowIfDestroyed(*this);
    return lang::Bytes::From(bytes_.Span());
}

lang::Bytes TextAsset::SharedBytes() const {
    ThrowIfDestroyed(*this);
    return bytes_;
}

lang::Text TextAsset::GetText() const {
    ThrowIfDestroyed(*this);
    return lang::Text(bytes_.AsStringView());
}

// Leaves the name in place, because ThrowIfDestroyed puts it in its message.
void TextAsset::Destroy() noexcept {
    MarkDestroyed();
    bytes_ = lang::Bytes();
}

}  // namespace gh::engine
