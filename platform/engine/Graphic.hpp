// Interface graphics, headless: a graphic is a component with a material; an image is a graphic that
// also shows a sprite, a rectangle on a texture. Nothing is drawn. A graphic keeps its material and an
// image its sprite (both shared, either may be null). Main-thread only.
#pragma once

#include "platform/engine/Component.hpp"
#include "platform/engine/Material.hpp"
#include "platform/lang/Object.hpp"

namespace gh::engine {

// In texels; x and y are the rectangle's smallest corner.
struct Rect {
    float x = 0.0f;
    float y = 0.0f;
    float width = 0.0f;
    float height = 0.0f;
};

class Sprite final : public lang::Object {
  public:
    // Raises ArgumentError unless both texture sizes are positive.
    Sprite(Rect rect, int textureWidth, int textureHeight);

    const Rect& GetRect() const noexcept { return rect_; }
    int TextureWidth() const noexcept { return textureWidth_; }
    int TextureHeight() const noexcept { return textureHeight_; }

  private:
    Rect rect_;
    int textureWidth_;
    int textureHeight_;
};

class Graphic : public Component {
  public:
    // The material set on this graphic, or null when none was.
    const lang::Ref<Material>& GetMaterial() const noexcept { return material_; }
    void SetMaterial(lang::Ref<Material> material) { material_ = std::move(material); }

  private:
    lang::Ref<Material> material_;
};

class Image : public Graphic {
  public:
    // The sprite shown, or null.
    const lang::Ref<Sprite>& GetSprite() const noexcept { return sprite_; }
    void SetSprite(lang::Ref<Sprite> sprite) { sprite_ = std::move(sprite); }

  private:
    lang::Ref<Sprite> sprite_;
};

}  // namespace gh::engine
