// Materials: a shader and the properties set on it by name, headless. Every write is kept in order
// (Writes), so what was written, and when, can be read back; a property never set reads as absent.
// Materials are shared (Ref); a material keeps its shader. Main-thread only.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/engine/Shader.hpp"
#include "platform/lang/Object.hpp"

namespace gh::engine {

// Red, green, blue, alpha.
struct Color {
    float r = 0.0f;
    float g = 0.0f;
    float b = 0.0f;
    float a = 0.0f;

    static constexpr Color White() noexcept { return {1.0f, 1.0f, 1.0f, 1.0f}; }
    bool operator==(const Color&) const = default;
};

class Material final : public lang::Object {
  public:
    struct Write {
        std::string name;
        std::variant<float, Color> value;
    };

    // Raises ArgumentNullError for a null shader.
    explicit Material(lang::Ref<Shader> shader);

    const lang::Ref<Shader>& GetShader() const noexcept { return shader_; }

    void SetFloat(std::string_view name, float value);
    void SetColor(std::string_view name, Color value);
    // The value last set under that name with that kind, or none.
    std::optional<float> FindFloat(std::string_view name) const;
    std::optional<Color> FindColor(std::string_view name) const;

    // Every write, oldest first.
    const std::vector<Write>& Writes() const noexcept { return writes_; }

  private:
    template <class T>
    std::optional<T> Find(std::string_view name) const;

    lang::Ref<Shader> shader_;
    std::vector<Write> writes_;
};

}  // namespace gh::engine
