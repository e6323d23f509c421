// Animation clips, their controller and the animator that plays them, headless: a clip is a length in
// seconds with a list of animation events; nothing is sampled or drawn.
//
// Playback: an animator with a controller plays the controller's first clip from time 0 on the scaled
// clock, in the frame's animation pass (after Update, before LateUpdate; Player.hpp). A clip set to
// play once stops at its end; a looping clip starts over. When playback passes an event's time, the
// clip's very end included, the engine sends the event's method name to the animator's object (as
// SceneObject::SendMessage without a required receiver, so every component whose class has that method
// gets it, and a failing handler is reported and does not stop playback). A clip played once delivers
// each event once; a looping clip delivers it once per pass.
//
// Ownership: clips and controllers are shared (Ref); an animator keeps its controller, the controller
// its clips. Main-thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/engine/Component.hpp"
#include "platform/lang/Object.hpp"

namespace gh::engine {

namespace detail {
struct EngineState;
}

struct AnimationEvent {
    // Seconds from the clip's start.
    float time = 0.0f;
    // The method sent to the animator's object.
    std::string functionName;
};

enum class WrapMode { Once, Loop };

class AnimationClip final : public lang::Object {
  public:
    // Raises ArgumentError when `length` is negative or not a number.
    explicit AnimationClip(float length, WrapMode wrapMode = WrapMode::Once);

    float Length() const noexcept { return length_; }
    WrapMode GetWrapMode() const noexcept { return wrapMode_; }
    void SetWrapMode(WrapMode mode) noexcept { wrapMode_ = mode; }

    // Adds an event; it is delivered from the next time playback passes it (also when added during
    // the delivery of another event). Events are kept in the order added.
    void AddEvent(AnimationEvent event);
    const std::vector<AnimationEvent>& Events() const noexcept { return events_; }

  private:
    float length_;
    WrapMode wrapMode_;
    std::vector<AnimationEvent> events_;
};

// An ordered list of clips, fixed when made; null entries are dropped.
class AnimatorController final : public lang::Object {
  public:
    explicit AnimatorController(std::vector<lang::Ref<AnimationClip>> clips);
    const std::vector<lang::Ref<AnimationClip>>& AnimationClips() const noexcept { return clips_; }

  private:
    std::vector<lang::Ref<AnimationClip>> clips_;
};

class Animator final : public Component {
  public:
    Animator() = default;
    explicit Animator(lang::Ref<AnimatorController> controller);

    // The controller, or null.
    const lang::Ref<AnimatorController>& Controller() const noexcept { return controller_; }
    // Sets the controller and plays its first clip from time 0 (nothing plays when it is null or has
    // no clips).
    void SetController(lang::Ref<AnimatorController> controller);

    // The clip that plays (the controller's first), or null.
    const lang::Ref<AnimationClip>& PlayingClip() const noexcept { return clip_; }
    // Seconds into the current pass of the playing clip.
    double ClipTime() const noexcept;
    // A clip is set and has not reached its end (a looping clip never does).
    bool IsPlaying() const noexcept { return clip_ != nullptr && !finished_; }

  protected:
    // Enabled animators take part in the animation pass; a disabled one keeps its place in the clip.
    void OnEnable() override;
    void OnDisable() override;

  private:
    friend struct detail::EngineState;

    static constexpr std::uint32_t kNoSlot = 0xffffffffu;

    // Advances playback by `seconds` and delivers the events passed. The handlers may destroy this
    // animator or change its controller: re-checked after each delivery.
    void Advance(double seconds);
    // Delivers the events of the playing clip with a time in (from, to], or [from, to] at a pass's
    // start. Returns false when playback changed under a handler.
    bool DeliverEvents(double from, double to, bool fromStart);
    // The clip time at which the pass must next call Advance: the next event or the clip's end
    // (minus infinity when nothing plays: the pass then leaves the animator alone).
    double NextStop() const noexcept;
    // Writes time_ and NextStop() into this animator's slot of the pass.
    void SyncSlot() const noexcept;

    lang::Ref<AnimatorController> controller_;
    lang::Ref<AnimationClip> clip_;
    // The clip time while outside the pass; inside it, the pass's slot holds it (slot_).
    double time_ = 0.0;
    bool atPassStart_ = true;
    bool finished_ = false;
    std::uint32_t slot_ = kNoSlot;
};

}  // namespace gh::engine
