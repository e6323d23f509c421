// The audio player component, headless: it plays nothing and only records what it was asked to do, so
// that host code and scripts can drive it and tests can read it back. Main-thread only, like every
// component; no operation raises.
#pragma once

#include <utility>
#include <vector>

#include "platform/engine/Component.hpp"
#include "platform/lang/StandIn.hpp"

namespace gh::engine {

// A sound asset. The headless engine holds no audio data.
class AudioClip : public lang::StandIn<"Engine.AudioClip"> {};

class AudioSource : public Component {
  public:
    static constexpr std::string_view kTypeName = "Engine.AudioSource";

    // The clip that Play plays; null for none.
    const lang::Ref<AudioClip>& Clip() const noexcept { return clip_; }
    void SetClip(lang::Ref<AudioClip> clip) { clip_ = std::move(clip); }

    // Starts the clip (none is allowed) from its beginning; playing until Stop.
    void Play() {
        playing_ = true;
        ++plays_;
    }
    void Stop() noexcept { playing_ = false; }
    bool IsPlaying() const noexcept { return playing_; }
    // The number of Play calls so far.
    int Plays() const noexcept { return plays_; }

    // Plays `clip` once over whatever plays (null: nothing is heard, the call is still recorded).
    void PlayOneShot(lang::Ref<AudioClip> clip) { playedOnce_.push_back(std::move(clip)); }
    // The clips given to PlayOneShot, in order.
    const std::vector<lang::Ref<AudioClip>>& PlayedOnce() const noexcept { return playedOnce_; }

  private:
    lang::Ref<AudioClip> clip_;
    bool playing_ = false;
    int plays_ = 0;
    std::vector<lang::Ref<AudioClip>> playedOnce_;
};

}  // namespace gh::engine
