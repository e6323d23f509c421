// A shader, found by its name (the UI package asks for one through its shader lookup). It holds the
// name only; it compiles and renders nothing. Whoever ships a shader registers it with the current
// player (Register), and materials are made from what Find returns.
#pragma once

#include <string_view>
#include <utility>

#include "platform/lang/StandIn.hpp"
#include "platform/lang/Text.hpp"

namespace gh::engine {

class Shader : public lang::StandIn<"Engine.Shader"> {
  public:
    explicit Shader(lang::Text name) : name_(std::move(name)) {}
    // The name it was found by (null when made without one).
    const lang::Text& Name() const noexcept { return name_; }

    // The current player's shader of that name, or null when none is registered.
    // Raises InvalidOperationError when no player is current.
    static lang::Ref<Shader> Find(std::string_view name);
    // Registers a shader under `name` with the current player, which keeps it; registering a name
    // again returns the shader already there. Raises ArgumentNullError for a null name and
    // InvalidOperationError when no player is current.
    static lang::Ref<Shader> Register(lang::Text name);

  private:
    lang::Text name_;
};

}  // namespace gh::engine
