// Shaders registered by name with the current player, materials with their ordered property writes,
// and sprites. A material's reads scan its writes from the newest: property lists are short.
#include <string>
#include <utility>

#include "platform/engine/Graphic.hpp"
#include "platform/engine/Material.hpp"
#include "platform/engine/Shader.hpp"
#include "platform/engine/detail/EngineState.hpp"
#include "platform/lang/Error.hpp"

namespace gh::engine {

lang::Ref<Shader> Shader::Find(std::string_view name) {
    // Raises InvalidOperationError when no player is current, since the registry belongs to the
    // player; an unregistered name only gives null.
    const auto& shaders = detail::RequireState("find shader '" + std::string(name) + "'").shaders;
    const auto it = shaders.find(name);
    return it == shaders.end() ? nullptr : it->second;
}

lang::Ref<Shader> Shader::Register(lang::Text name) {
    lang::ThrowIfNull(name.IsNull(), "name");
    auto& shaders = detail::RequireState("register shader '" + std::string(name.View()) + "'").shaders;
    // One lookup both tests for the name and reserves its place. Registering a name twice returns
    // the first shader, so materials already holding it stay in step with later lookups.
    auto [it, added] = shaders.try_emplace(std::string(name.View()), nullptr);
    if (added) {
        it->second = std::make_shared<Shader>(std::move(name));
    }
    return it->second;
}

Material::Material(lang::Ref<Shader> shader) : shader_(std::move(shader)) {
    // Tests the member, because the parameter has already been moved from.
    lang::ThrowIfNull(shader_ == nullptr, "shader");
}

void Material::SetFloat(std::string_view name, float value) {
    // Appends even when the name was written before; the vector is the full history, so it grows
    // with each call.
    writes_.push_back({std::string(name), value});
}

void Material::SetColor(std::string_view name, Color value) {
    writes_.push_back({std::string(name), value});
}

template <class T>
std::optional<T> Material::Find(std::string_view name) const {
    // Name and kind must both match. After SetFloat("x", 1), SetColor("x", c), SetFloat("x", 2), a
    // float read gives 2 and a colour read still gives c.
    for (auto it = writes_.rbegin(); it != writes_.rend(); ++it) {
        if (it->name == name && std::holds_alternative<T>(it->value)) {
            return std::get<T>(it->value);
        }
    }
    return std::nullopt;
}

std::optional<float> Material::FindFloat(std::string_view name) const {
    return Find<float>(name);
}

std::optional<Color> Material::FindColor(std::string_view name) const {
    return Find<Color>(name);
}

Sprite::Sprite(Rect rect, int textureWidth, int textureHeight)
    : rect_(rect), textureWidth_(textureWidth), textureHeight_(textureHeight) {
    // Zero is refused as well as negatives; the rectangle is not compared with the texture size.
    if (textureWidth <= 0 || textureHeight <= 0) {
        throw lang::ArgumentError("Failed to create sprite '" + std::to_string(textureWidth) + "x" +
                                  std::to_string(textureHeight) + "': the texture size is not positive.");
    }
}

}  // namespace gh::engine
