// Script archives: the file name rule and the choice between the shipped and the downloaded copy that
// both script hosts apply in their loading routines.
//
// A script archive file is 6 bytes the host never reads (KeyDefines::ABOffset), then an engine asset
// archive holding one text asset, named by the asset name's last path component without its
// extension, whose bytes are the enciphered assembly image (platform/vm/AssemblyImage.hpp).
#pragma once

#include <cstdint>

#include "platform/engine/AssetArchive.hpp"
#include "platform/lang/Text.hpp"

namespace gh::host {

// The archive file name of an asset name: the lower-case MD5 hex of its UTF-8 bytes (the whole name,
// directories and extension included) followed by ".bundle". Raises ArgumentError for a null name.
lang::Text ArchiveFileName(const lang::Text& assetName);

// The name of the text asset inside the archive: the last path component without its extension
// ("games/Hero.v2.bytes" gives "Hero.v2"). The null text for a null name.
lang::Text ArchiveTextAssetName(const lang::Text& assetName);

struct OpenedArchive {
    // The opened archive, or null when opening returned none without raising.
    lang::Ref<engine::AssetArchive> archive;
    // The path of the last attempt (for the hosts' error line).
    lang::Text lastPath;
    // Whether the archive is the downloaded copy, opened at the first attempt: the shipped copy is
    // still untried.
    bool shippedUntried = false;
};

// Chooses and opens the archive `fileName`, given the shipped version and the downloaded version: the
// downloaded copy (under AppDefines::GetDLCPath()) when shipped < downloaded and that file exists, else
// the shipped copy (under the shipped-assets directory); both opened from byte KeyDefines::ABOffset
// without a checksum. When the chosen copy raises on opening, the other one is tried once; an error of
// that second attempt propagates.
OpenedArchive OpenScriptArchive(const lang::Text& fileName, std::int32_t shippedVersion,
                                std::int32_t downloadedVersion);

// Opens the shipped copy of `fileName` alone, from byte KeyDefines::ABOffset: the fall-back for a
// downloaded copy whose assembly is refused. Raises what opening raises.
OpenedArchive OpenShippedScriptArchive(const lang::Text& fileName);

}  // namespace gh::host
