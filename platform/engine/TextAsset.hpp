// A text asset: a named block of bytes, read as UTF-8 text. Loaded from an asset archive (or made
// directly). The archive that loaded it can destroy it (AssetArchive::Unload(true)); it then tests
// dead and its data is released. Holders of the Ref own the object.
#pragma once

#include <utility>

#include "platform/engine/EngineObject.hpp"
#include "platform/lang/Bytes.hpp"
#include "platform/lang/Text.hpp"

namespace gh::engine {

class TextAsset final : public EngineObject {
  public:
    TextAsset(lang::Text name, lang::Bytes bytes) : name_(std::move(name)), bytes_(std::move(bytes)) {}

    const lang::Text& Name() const noexcept { return name_; }
    // A new array with the asset's bytes. Raises InvalidOperationError once destroyed.
    lang::Bytes GetBytes() const;
    // The asset's own array, not a copy, for a caller that only reads it (it must not change it). It
    // stays valid after Destroy, which only drops the asset's reference. Raises InvalidOperationError
    // once destroyed.
    lang::Bytes SharedBytes() const;
    // The bytes as text (never null). Raises InvalidOperationError once destroyed.
    lang::Text GetText() const;
    // Releases the data; the asset tests dead from then on.
    void Destroy() noexcept;

  private:
    lang::Text name_;
    lang::Bytes bytes_;
};

}  // namespace gh::engine
