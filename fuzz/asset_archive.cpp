// The archive opener on arbitrary file bytes, at the host's script-archive offset. When the archive
// opens, the harness walks the entry table itself (the format is fixed by AssetArchive.hpp) and loads
// every text entry it names: each must load with exactly the recorded length, and an unloaded archive
// must refuse further loads.
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.hpp"
#include "fuzz/Targets.hpp"
#include "host/shared/KeyDefines.hpp"
#include "platform/engine/AssetArchive.hpp"
#include "platform/lang/Error.hpp"

namespace gh::fuzz::asset_archive {
namespace {

struct Named {
    std::string name;
    std::uint8_t kind;
    std::uint64_t length;
};

std::uint64_t ReadLE(const std::uint8_t* p, int bytes) {
    std::uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) {
        v = (v << 8) | p[i];
    }
    return v;
}

// The records of the entry table that lie within the input, at most `limit` of them.
std::vector<Named> TableOf(const std::uint8_t* data, std::size_t size, std::size_t limit) {
    std::vector<Named> records;
    std::size_t pos = host::KeyDefines::ABOffset + 20;
    if (size < pos) {
        return records;
    }
    const std::uint64_t count = ReadLE(data + pos - 4, 4);
    for (std::uint64_t i = 0; i < count && records.size() < limit; ++i) {
        if (size - pos < 3) {
            break;
        }
        const std::uint8_t kind = data[pos];
        const auto nameLength = static_cast<std::size_t>(ReadLE(data + pos + 1, 2));
        pos += 3;
        if (size - pos < nameLength + 16) {
            break;
        }
        records.push_back({std::string(reinterpret_cast<const char*>(data + pos), nameLength), kind,
                           ReadLE(data + pos + nameLength + 8, 8)});
        pos += nameLength + 16;
    }
    return records;
}

}  // namespace

int FuzzOne(const std::uint8_t* data, std::size_t size) {
    SilenceLog();
    const auto path = WriteScratchFile({data, size});
    lang::Ref<engine::AssetArchive> archive;
    try {
        archive = engine::AssetArchive::Open(lang::Text(path.string()), 0, host::KeyDefines::ABOffset);
    } catch (const lang::FormatError&) {
        return 0;
    }
    if (!archive) {
        Fail("an existing file opened as no archive");
    }
    std::vector<lang::Ref<engine::TextAsset>> loaded;
    for (const Named& record : TableOf(data, size, 16)) {
        lang::Ref<engine::TextAsset> asset = archive->LoadTextAsset(record.name);
        const bool text = record.kind == static_cast<std::uint8_t>(engine::AssetKind::Text);
        if (!asset != !text) {
            Fail("a text entry did not load, or another kind loaded as text");
        }
        if (asset && asset->GetBytes().Span().size() != record.length) {
            Fail("a text asset's length differs from its entry's");
        }
        loaded.push_back(std::move(asset));
    }
    archive->Unload(true);
    try {
        archive->LoadTextAsset("x");
        Fail("an unloaded archive loaded an asset");
    } catch (const lang::InvalidOperationError&) {
    }
    return 0;
}

}  // namespace gh::fuzz::asset_archive
