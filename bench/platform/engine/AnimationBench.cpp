// The engine's animation pass with 1,000 playing animators (each its own looping clip, no event due)
// against a plain loop advancing 1,000 clip times held in one array. The engine side is a whole frame
// with nothing but the animators, so it also pays for the frame's other phases. Each side's best
// repetition is compared (repetitions interleave at random); the ratio is printed at the end and the
// exit status is 1 when it exceeds the limit.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "bench/support/Comparison.hpp"
#include "platform/engine/Animation.hpp"
#include "platform/engine/Player.hpp"
#include "platform/engine/SceneObject.hpp"

namespace {

using gh::engine::AnimationClip;
using gh::engine::Animator;
using gh::engine::AnimatorController;
using gh::engine::Player;
using gh::engine::PlayerOptions;
using gh::engine::SceneObject;
using gh::engine::WrapMode;

constexpr int kAnimators = 1000;
constexpr double kLimit = 1.5;
constexpr double kFrame = 1.0 / 60.0;

// Clip lengths between 1 and 2 s, so passes end in different frames.
float LengthOf(int i) {
    return 1.0f + static_cast<float>(i % 97) / 97.0f;
}

void AnimationPass(benchmark::State& state) {
    PlayerOptions options;
    options.frameTime = kFrame;
    Player player(options);
    std::vector<gh::lang::Ref<Animator>> animators;
    for (int i = 0; i < kAnimators; ++i) {
        auto clip = std::make_shared<AnimationClip>(LengthOf(i), WrapMode::Loop);
        animators.push_back(SceneObject::Create("Animated")
                                ->AddComponent<Animator>(std::make_shared<AnimatorController>(
                                    std::vector<gh::lang::Ref<AnimationClip>>{clip})));
    }
    player.Step();
    for (auto _ : state) {
        player.Step();
    }
    benchmark::DoNotOptimize(animators.front()->ClipTime());
    state.SetItemsProcessed(state.iterations() * kAnimators);
}

// The reference: each clip's time and length, advanced and wrapped in place.
struct PlainPlayback {
    double time = 0.0;
    double length = 0.0;
};

void PlainClipLoop(benchmark::State& state) {
    std::vector<PlainPlayback> playbacks(kAnimators);
    for (int i = 0; i < kAnimators; ++i) {
        playbacks[i].length = LengthOf(i);
    }
    for (auto _ : state) {
        for (PlainPlayback& p : playbacks) {
            p.time += kFrame;
            if (p.time >= p.length) {
                p.time -= p.length;
            }
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kAnimators);
}

}  // namespace

int main(int argc, char** argv) {
    return gh::bench::RunAgainstReference(argc, argv, 15, {"AnimationPass/1000", AnimationPass},
                                          {"PlainClipLoop/1000", PlainClipLoop},
                                          "animation pass / plain clip loop, best repetition", kLimit);
}
