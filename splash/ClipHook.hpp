// What both splash components do when created: hook a method to the end of the animation they sit on.
#pragma once

#include <string_view>

#include "platform/engine/Animation.hpp"

namespace gh::splash::detail {

// Adds an event calling `methodName` at the very end of the first clip of `animator`'s controller.
// Adds nothing when the animator is null, has no controller or the controller has no clips.
void AddEventAtEndOfFirstClip(const lang::Ref<engine::Animator>& animator, std::string_view methodName);

}  // namespace gh::splash::detail
