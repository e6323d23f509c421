// Reading asset archives. The opener trusts nothing in the file: it reads the fixed header first,
// checks the claimed length against the bytes that remain in the file before allocating, checks the
// entry count against the length before reserving, and checks every name and data range against
// the archive's bounds (with overflow-safe arithmetic: a range is compared as `length <= L - offset`).
// The archive then owns its bytes; text assets copy theirs out, so they outlive an unload unless the
// unload destroys them.
#include "platform/engine/AssetArchive.hpp"

#include <sys/stat.h>
#include <zlib.h>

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

constexpr std::uint8_t kMagic[4] = {'G', 'H', 'A', 'R'};
constexpr std::uint16_t kVersion = 1;
constexpr std::size_t kHeaderSize = 20;
constexpr std::size_t kMinRecordSize = 1 + 2 + 1 + 8 + 8;
constexpr std::size_t kMaxNameLength = 1024;

struct FileCloser {
    void operator()(std::FILE* f) const noexcept { std::fclose(f); }
};

std::uint64_t ReadLE(const std::uint8_t* p, int bytes) {
    std::uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) {
        v = (v << 8) | p[i];
    }
    return v;
}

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

}  // namespace

AssetArchive::AssetArchive(Passkey, lang::Text path, std::vector<std::uint8_t> data,
                           std::map<std::string, Entry, std::less<>> entries)
    : path_(std::move(path)), data_(std::move(data)), entries_(std::move(entries)) {}

lang::Ref<AssetArchive> AssetArchive::Open(const lang::Text& path, std::uint32_t crc, std::uint64_t offset) {
    lang::ThrowIfNull(path.IsNull(), "path");
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::path(path.Str()), ec)) {
        Log::Error("Failed to open asset archive '" + path.Str() + "': no file at that path.");
        return nullptr;
    }
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.Str().c_str(), "rb"));
    if (!file) {
        ReadFailed(path, std::strerror(errno));
    }
    struct stat info {};
    if (fstat(fileno(file.get()), &info) != 0) {
        ReadFailed(path, std::strerror(errno));
    }
    if (!S_ISREG(info.st_mode)) {
        ReadFailed(path, "it is not a regular file");
    }
    const auto fileSize = static_cast<std::uint64_t>(info.st_size);
    if (offset > fileSize || fileSize - offset < kHeaderSize) {
        Malformed(path, "no archive header at offset " + std::to_string(offset) + " of a " +
                            std::to_string(fileSize) + "-byte file");
    }
    const std::uint64_t remaining = fileSize - offset;
    if (fseeko(file.get(), static_cast<off_t>(offset), SEEK_SET) != 0) {
        ReadFailed(path, std::strerror(errno));
    }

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
    if (length < kHeaderSize || length > remaining) {
        Malformed(path, "the archive is truncated (it claims " + std::to_string(length) + " bytes, " +
                            std::to_string(remaining) + " remain)");
    }
    if (count > (length - kHeaderSize) / kMinRecordSize) {
        Malformed(path, "the entry count " + std::to_string(count) + " does not fit the archive");
    }

    std::vector<std::uint8_t> data(static_cast<std::size_t>(length));
    std::memcpy(data.data(), header, kHeaderSize);
    ReadExactly(file.get(), path, data.data() + kHeaderSize, data.size() - kHeaderSize);
    if (crc != 0) {
        const auto actual = static_cast<std::uint32_t>(crc32_z(0L, data.data(), data.size()));
        if (actual != crc) {
            Malformed(path, "CRC mismatch (expected " + std::to_string(crc) + ", found " +
                                std::to_string(actual) + ")");
        }
    }

    struct Record {
        std::string name;
        Entry entry;
    };
    std::vector<Record> records;
    records.reserve(static_cast<std::size_t>(count));
    std::size_t pos = kHeaderSize;
    for (std::uint64_t i = 0; i < count; ++i) {
        if (data.size() - pos < 3) {
            Malformed(path, "the entry table is truncated");
        }
        const std::uint8_t kind = data[pos];
        const auto nameLength = static_cast<std::size_t>(ReadLE(&data[pos + 1], 2));
        pos += 3;
        if (nameLength == 0 || nameLength > kMaxNameLength) {
            Malformed(path, "entry " + std::to_string(i) + " has a name of " + std::to_string(nameLength) +
                                " bytes");
        }
        if (data.size() - pos < nameLength + 16) {
            Malformed(path, "the entry table is truncated");
        }
        std::string name(reinterpret_cast<const char*>(&data[pos]), nameLength);
        pos += nameLength;
        const std::uint64_t dataOffset = ReadLE(&data[pos], 8);
        const std::uint64_t dataLength = ReadLE(&data[pos + 8], 8);
        pos += 16;
        records.push_back({std::move(name), Entry{kind, dataOffset, dataLength}});
    }
    const std::uint64_t tableEnd = pos;
    std::map<std::string, Entry, std::less<>> entries;
    for (auto& record : records) {
        const Entry& e = record.entry;
        if (e.offset < tableEnd || e.offset > length || e.length > length - e.offset) {
            Malformed(path, "entry '" + record.name + "' lies outside the archive data");
        }
        if (!entries.emplace(record.name, e).second) {
            Malformed(path, "duplicate entry '" + record.name + "'");
        }
    }
    return std::make_shared<AssetArchive>(Passkey{}, path, std::move(data), std::move(entries));
}

lang::Ref<TextAsset> AssetArchive::LoadTextAsset(std::string_view name) {
    if (unloaded_) {
        throw lang::InvalidOperationError("Failed to load asset '" + std::string(name) + "' from '" +
                                          path_.Str() + "': the archive is unloaded.");
    }
    auto it = entries_.find(name);
    if (it == entries_.end() || it->second.kind != static_cast<std::uint8_t>(AssetKind::Text)) {
        return nullptr;
    }
    const auto begin = data_.begin() + static_cast<std::ptrdiff_t>(it->second.offset);
    auto asset = std::make_shared<TextAsset>(
        lang::Text(it->first), lang::Bytes(std::vector<std::uint8_t>(
                                   begin, begin + static_cast<std::ptrdiff_t>(it->second.length))));
    std::erase_if(loaded_, [](const std::weak_ptr<TextAsset>& w) { return w.expired(); });
    loaded_.push_back(asset);
    return asset;
}

void AssetArchive::Unload(bool unloadAllLoadedObjects) {
    if (unloaded_) {
        return;
    }
    unloaded_ = true;
    std::vector<std::uint8_t>().swap(data_);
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

lang::Bytes TextAsset::GetBytes() const {
    if (IsDestroyed()) {
        throw lang::InvalidOperationError("Failed to read text asset '" + std::string(name_.View()) +
                                          "': it is destroyed.");
    }
    return lang::Bytes::From(bytes_.Span());
}

lang::Text TextAsset::GetText() const {
    if (IsDestroyed()) {
        throw lang::InvalidOperationError("Failed to read text asset '" + std::string(name_.View()) +
                                          "': it is destroyed.");
    }
    return lang::Text(bytes_.AsStringView());
}

void TextAsset::Destroy() noexcept {
    MarkDestroyed();
    bytes_ = lang::Bytes();
}

}  // namespace gh::engine
