/*
 * Places the callback event on the clip object itself, at a time equal to the clip's length: a 3 s
 * clip gets its event at 3 s.
 */
#include "splash/ClipHook.hpp"

#include <string>

namespace gh::splash::detail {

void AddEventAtEndOfFirstClip(const lang::Ref<engine::Animator>& animator, std::string_view methodName) {
    if (!animator || !animator->Controller() || animator->Controller()->AnimationClips().empty()) {
        return;
    }
    const auto& clip = animator->Controller()->AnimationClips().front();
    clip->AddEvent(engine::AnimationEvent{clip->Length(), std::string(methodName)});
}

}  // namespace gh::splash::detail
