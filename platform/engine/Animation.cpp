// Clips, controllers and the animation pass. The pass walks EngineState::animators, one dense entry
// per enabled, live animator with its clip time and the time of its next stop (the next event or the
// clip's end): until an entry reaches its stop, the pass only adds the frame's time, touching neither
// the animator nor its clip. Adding an event to any clip moves a revision on, and the pass then works
// every stop out again. An animator leaves the list at once on OnDisable (its animator pointer is
// nulled) and the list is compacted at the end of the frame, so a pointer met during the pass is valid.
// Event handlers run inside the pass: they may destroy the animator, change its controller, enable
// other animators (the list grows: entries are re-indexed after each call) or add events to the clip
// being played, so the event list is walked by index and playback re-checked after each delivery.
#include "platform/engine/Animation.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "platform/engine/SceneObject.hpp"
#include "platform/engine/detail/EngineState.hpp"
#include "platform/lang/Error.hpp"

namespace gh::engine {
namespace {

// Moved on by every AddEvent; main-thread only, like the clips.
std::uint64_t gEventsRevision = 0;

}  // namespace

AnimationClip::AnimationClip(float length, WrapMode wrapMode) : length_(length), wrapMode_(wrapMode) {
    if (!(length >= 0.0f)) {
        throw lang::ArgumentError("Failed to create animation clip '" + std::to_string(length) +
                                  "': the length is negative or not a number.");
    }
}

void AnimationClip::AddEvent(AnimationEvent event) {
    events_.push_back(std::move(event));
    ++gEventsRevision;
}

AnimatorController::AnimatorController(std::vector<lang::Ref<AnimationClip>> clips)
    : clips_(std::move(clips)) {
    std::erase(clips_, nullptr);
}

Animator::Animator(lang::Ref<AnimatorController> controller) {
    SetController(std::move(controller));
}

void Animator::SetController(lang::Ref<AnimatorController> controller) {
    controller_ = std::move(controller);
    clip_ = controller_ && !controller_->AnimationClips().empty() ? controller_->AnimationClips().front()
                                                                  : nullptr;
    time_ = 0.0;
    atPassStart_ = true;
    finished_ = false;
    SyncEntry();
}

double Animator::ClipTime() const noexcept {
    const auto* e = detail::CurrentState();
    return e != nullptr && slot_ != kNoSlot ? e->animators[slot_].time : time_;
}

double Animator::NextStop() const noexcept {
    if (clip_ == nullptr || finished_) {
        return -std::numeric_limits<double>::infinity();
    }
    double stop = clip_->Length();
    for (const AnimationEvent& event : clip_->Events()) {
        const double at = event.time;
        const bool ahead =
            atPassStart_ ? at >= time_ - detail::kTimeTolerance : at > time_ + detail::kTimeTolerance;
        if (ahead) {
            stop = std::min(stop, at);
        }
    }
    return stop;
}

void Animator::SyncEntry() const noexcept {
    if (auto* e = detail::CurrentState(); e != nullptr && slot_ != kNoSlot) {
        e->animators[slot_].time = time_;
        e->animators[slot_].stopAt = NextStop();
    }
}

void Animator::OnEnable() {
    auto& e = detail::RequireState("enable animator");
    slot_ = static_cast<std::uint32_t>(e.animators.size());
    e.animators.push_back({time_, NextStop(), this});
}

void Animator::OnDisable() {
    if (auto* e = detail::CurrentState(); e != nullptr && slot_ != kNoSlot) {
        time_ = e->animators[slot_].time;
        e->animators[slot_].animator = nullptr;
        e->animatorsDirty = true;
    }
    slot_ = kNoSlot;
}

bool Animator::DeliverEvents(double from, double to, bool fromStart) {
    const lang::Ref<AnimationClip> clip = clip_;  // kept while handlers run
    const auto object = GetSceneObject();
    for (std::size_t i = 0; i < clip->Events().size(); ++i) {
        const double at = clip->Events()[i].time;
        const bool after =
            fromStart ? at >= from - detail::kTimeTolerance : at > from + detail::kTimeTolerance;
        if (!after || at > to + detail::kTimeTolerance || !object) {
            continue;
        }
        const std::string name = clip->Events()[i].functionName;
        object->SendMessage(name, lang::Value(), SendOptions::DontRequireReceiver);
        if (IsDestroyed() || clip_ != clip || slot_ == kNoSlot) {
            return false;
        }
    }
    return true;
}

void Animator::Advance(double seconds) {
    const double length = clip_->Length();
    const bool loops = clip_->GetWrapMode() == WrapMode::Loop && length > 0.0;
    double to = time_ + seconds;
    for (;;) {
        const bool passEnds = to + detail::kTimeTolerance >= length;
        const double end = passEnds ? length : to;
        if (!clip_->Events().empty() && !DeliverEvents(time_, end, atPassStart_)) {
            return;
        }
        if (!passEnds) {
            time_ = std::max(to, 0.0);
            atPassStart_ = false;
            return;
        }
        if (!loops) {
            time_ = length;
            finished_ = true;
            return;
        }
        to -= length;
        time_ = 0.0;
        atPassStart_ = true;
    }
}

namespace detail {

void EngineState::RunAnimation() {
    if (animatorEventsRevision != gEventsRevision) {
        animatorEventsRevision = gEventsRevision;
        for (AnimatorEntry& entry : animators) {
            if (entry.animator != nullptr) {
                entry.animator->time_ = entry.time;
                entry.stopAt = entry.animator->NextStop();
            }
        }
    }
    const double dt = deltaTime;
    const std::size_t count = animators.size();
    for (std::size_t i = 0; i < count; ++i) {
        AnimatorEntry& entry = animators[i];
        const double to = entry.time + dt;
        if (to + kTimeTolerance < entry.stopAt) {
            entry.time = to;
            continue;
        }
        Animator* a = entry.animator;
        if (a == nullptr || !a->IsPlaying()) {
            continue;
        }
        a->time_ = entry.time;
        a->Advance(dt);  // may grow `animators`: `entry` is not used after this
        if (a->slot_ == i) {
            a->SyncEntry();
        }
    }
}

void EngineState::CompactAnimators() {
    if (!animatorsDirty) {
        return;
    }
    std::erase_if(animators, [](const AnimatorEntry& entry) { return entry.animator == nullptr; });
    for (std::size_t slot = 0; slot < animators.size(); ++slot) {
        animators[slot].animator->slot_ = static_cast<std::uint32_t>(slot);
    }
    animatorsDirty = false;
}

}  // namespace detail
}  // namespace gh::engine
