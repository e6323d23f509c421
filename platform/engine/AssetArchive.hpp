// Asset archives: named entries in one file, opened at a byte offset (archives may sit inside a
// larger file). Format, all integers little-endian:
//
//   header, 20 bytes
//     0   4  magic "GHAR"
//     4   2  format version, 1
//     6   2  flags, 0 (others rejected)
//     8   8  archive length L: bytes from the header's first byte to the end of the data
//     16  4  entry count N
//   entry table, N records
//     1  kind: 1 text asset (other values: other asset kinds, kept but not loaded as text)
//     2  name length n, 1..1024
//     n  name, UTF-8; unique within the archive
//     8  data offset, from the archive's first byte
//     8  data length
//   data: each entry's bytes lie between the end of the table and L.
//
// A script archive's text asset holds an enciphered assembly image, whose format (header, Ed25519
// signature, chunk) is the interpreter layer's own: platform/vm/AssemblyImage.hpp.
//
// The archive's CRC-32 (zlib's crc32) covers its L bytes; the caller knows the expected value (e.g. from
// a version file) and passes it to Open, which checks it when non-zero. Opening reads the header and
// the entry table (and, with a CRC, streams the L bytes once through the checksum); every count and
// length is checked against the bytes that remain before anything is allocated, so a damaged file
// costs at most its own size. The archive keeps the file open until Unload: a text asset's bytes are
// read from it when the asset is loaded, straight into the asset's own array. Main-thread use.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/engine/TextAsset.hpp"
#include "platform/lang/Object.hpp"
#include "platform/lang/Text.hpp"

namespace gh::engine {

enum class AssetKind : std::uint8_t { Text = 1 };

class AssetArchive final : public lang::Object {
    struct Passkey {};

  public:
    struct Entry {
        std::uint8_t kind;
        std::uint64_t offset;
        std::uint64_t length;
    };
    struct FileCloser {
        void operator()(std::FILE* file) const noexcept { std::fclose(file); }
    };
    using File = std::unique_ptr<std::FILE, FileCloser>;
    AssetArchive(Passkey, lang::Text path, File file, std::uint64_t offset,
                 std::map<std::string, Entry, std::less<>> entries);

    // Opens the archive that starts `offset` bytes into the file at `path`; the caller owns the result.
    // Returns null, after an error line, when no file is at the path. Raises FormatError when the data
    // from the offset is not a valid archive (bad magic or version, truncated, CRC mismatch when `crc`
    // is non-zero, an entry out of range, a duplicate name), IOError when reading fails, and
    // ArgumentNullError for a null path.
    static lang::Ref<AssetArchive> Open(const lang::Text& path, std::uint32_t crc = 0,
                                        std::uint64_t offset = 0);

    // A new TextAsset of that entry, its bytes read from the file into the asset's own array (the
    // archive keeps a weak link to it, for Unload), or null when the archive has no entry of that name
    // or the entry is not a text asset. Raises InvalidOperationError once the archive is unloaded,
    // IOError when reading fails, and FormatError when the file has been cut short since it was opened.
    lang::Ref<TextAsset> LoadTextAsset(std::string_view name);
    // Closes the archive's file; with `unloadAllLoadedObjects`, also destroys every asset loaded
    // from it that is still held. A second call has no effect.
    void Unload(bool unloadAllLoadedObjects);
    bool IsUnloaded() const noexcept { return unloaded_; }
    const lang::Text& Path() const noexcept { return path_; }

  private:
    lang::Text path_;
    File file_;
    std::uint64_t offset_ = 0;  // of the archive's first byte in the file
    std::map<std::string, Entry, std::less<>> entries_;
    std::vector<std::weak_ptr<TextAsset>> loaded_;
    bool unloaded_ = false;
};

}  // namespace gh::engine
