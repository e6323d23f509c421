// The hand-over record: what the starter's scripts give the game host. All four fields start null; the
// host reads them only in the game host's loading routine and never changes them.
#pragma once

#include "platform/lang/Bytes.hpp"
#include "platform/lang/Object.hpp"
#include "platform/lang/Text.hpp"

namespace gh::host {

class GameEntryConfig : public lang::Object {
  public:
    GameEntryConfig() = default;

    // The game script asset's name (hashed whole for the archive file name; its stem names the text
    // asset inside the archive).
    lang::Text name;
    // Namespace of the game's entry type.
    lang::Text ns;
    // Password of the game assembly.
    lang::Text decryptionKey;
    // Salt of the game assembly; null means the default salt.
    lang::Bytes decryptionSalt;
};

}  // namespace gh::host
