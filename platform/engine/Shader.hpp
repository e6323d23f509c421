// A shader, found by its name (the UI package asks for one through its shader lookup). It holds the
// name only; it compiles and renders nothing.
#pragma once

#include <utility>

#include "platform/lang/StandIn.hpp"
#include "platform/lang/Text.hpp"

namespace gh::engine {

class Shader : public lang::StandIn<"Engine.Shader"> {
  public:
    explicit Shader(lang::Text name) : name_(std::move(name)) {}
    // The name it was found by (null when made without one).
    const lang::Text& Name() const noexcept { return name_; }

  private:
    lang::Text name_;
};

}  // namespace gh::engine
