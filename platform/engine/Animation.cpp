// Clips, controllers and the animation pass. The pass walks the engine state's animator slots, one per
// enabled, live animator, each with its clip time and the time of its next stop (the next event or the
// clip's end): until a slot reaches its stop, the pass only adds the frame's time, touching neither the
// animator nor its clip. It does so a block of slots at a time, and only a block with a slot due is
// walked slot by slot, in order, so handlers see the same slots as in a plain walk. Adding an event to
// any clip moves a revision on, and the pass then works every stop out again. An animator leaves its
// slot at once on OnDisable (its pointer is nulled) and the slots are compacted at the end of the frame,
// so a pointer met during the pass is valid. Event handlers run inside the pass: they may destroy the
// animator, change its controller, enable other animators (the slots grow: the arrays are indexed
// afresh after each call) or add events to the clip being played, so the event list is walked by index
// and playback re-checked after each delivery.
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
    SyncSlot();
}

double Animator::ClipTime() const noexcept {
    const auto* e = detail::CurrentState();
    return e != nullptr && slot_ != kNoSlot ? e->animatorTimes[slot_] : time_;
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

void Animator::SyncSlot() const noexcept {
    if (auto* e = detail::CurrentState(); e != nullptr && slot_ != kNoSlot) {
        e->animatorTimes[slot_] = time_;
        e->animatorStops[slot_] = NextStop();
    }
}

void Animator::OnEnable() {
    auto& e = detail::RequireState("enable animator");
    slot_ = static_cast<std::uint32_t>(e.animators.size());
    e.animatorTimes.push_back(time_);
    e.animatorStops.push_back(NextStop());
    e.animators.push_back(this);
}

void Animator::OnDisable() {
    if (auto* e = detail::CurrentState(); e != nullptr && slot_ != kNoSlot) {
        time_ = e->animatorTimes[slot_];
        e->animators[slot_] = nullptr;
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
namespace {

// Slots checked and advanced together: few enough that the compiler unrolls the loops over them into
// a handful of vector instructions with no loop of their own.
constexpr std::size_t kAnimatorBlock = 4;

}  // namespace

void EngineState::RunAnimation() {
    if (animatorEventsRevision != gEventsRevision) {
        animatorEventsRevision = gEventsRevision;
        for (std::size_t i = 0; i < animators.size(); ++i) {
            if (Animator* a = animators[i]) {
                a->time_ = animatorTimes[i];
                animatorStops[i] = a->NextStop();
            }
        }
    }
    const double dt = deltaTime;
    const std::size_t count = animators.size();  // animators enabled during the pass wait a frame
    // One slot at a time, its arrays indexed afresh: a handler may grow them or change a later slot.
    auto walk = [&](std::size_t from, std::size_t to) {
        for (std::size_t slot = from; slot < to; ++slot) {
            const double next = animatorTimes[slot] + dt;
            if (next + kTimeTolerance < animatorStops[slot]) {
                animatorTimes[slot] = next;
            } else {
                RunDueAnimator(slot, dt);
            }
        }
    };
    std::size_t i = 0;
    // Most blocks have no slot due: one branch per block around loops the compiler vectorises.
    for (; i + kAnimatorBlock <= count; i += kAnimatorBlock) {
        double* times = animatorTimes.data() + i;
        const double* stops = animatorStops.data() + i;
        // A double flag, not a bool: the vectoriser turns a select on doubles into a blend.
        double due = 0.0;
        for (std::size_t k = 0; k < kAnimatorBlock; ++k) {
            due = times[k] + dt + kTimeTolerance < stops[k] ? due : 1.0;
        }
        if (due == 0.0) {
            for (std::size_t k = 0; k < kAnimatorBlock; ++k) {
                times[k] += dt;
            }
        } else {
            walk(i, i + kAnimatorBlock);
        }
    }
    walk(i, count);
}

void EngineState::RunDueAnimator(std::size_t slot, double dt) {
    // Minus infinity: nothing plays (NextStop), so the animator need not be read.
    if (animatorStops[slot] == -std::numeric_limits<double>::infinity()) {
        return;
    }
    Animator* a = animators[slot];
    if (a == nullptr || !a->IsPlaying()) {
        return;
    }
    a->time_ = animatorTimes[slot];
    a->Advance(dt);  // may grow the arrays
    if (a->slot_ == slot) {
        a->SyncSlot();
    }
}

void EngineState::CompactAnimators() {
    if (!animatorsDirty) {
        return;
    }
    std::size_t kept = 0;
    for (std::size_t slot = 0; slot < animators.size(); ++slot) {
        if (Animator* a = animators[slot]) {
            animators[kept] = a;
            animatorTimes[kept] = animatorTimes[slot];
            animatorStops[kept] = animatorStops[slot];
            a->slot_ = static_cast<std::uint32_t>(kept);
            ++kept;
        }
    }
    animators.resize(kept);
    animatorTimes.resize(kept);
    animatorStops.resize(kept);
    animatorsDirty = false;
}

}  // namespace detail
}  // namespace gh::engine
