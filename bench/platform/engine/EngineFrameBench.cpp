// One engine frame with 1,000 scene objects of 3 components each that update every frame, against a
// plain loop making the same 3,000 virtual calls on objects of the same shape. The frame also pays for
// everything else a frame does (clocks, the posted queue, delayed calls, the Start phase, physics and
// routine phases, LateUpdate), so the ratio is the whole per-frame overhead of the dispatch. Most of
// what remains is the component's size (its engine bookkeeping puts a small subclass's data on a
// second cache line); with plain objects of the same size the ratio is close to 1. Each side's best
// repetition is compared (repetitions interleave at random); the ratio is printed at the end and the
// exit status is 1 when it exceeds the limit.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/Comparison.hpp"
#include "platform/engine/Player.hpp"
#include "platform/engine/SceneObject.hpp"

namespace {

using gh::engine::Component;
using gh::engine::Player;
using gh::engine::PlayerOptions;
using gh::engine::SceneObject;

constexpr int kObjects = 1000;
constexpr double kLimit = 1.5;

// Three component classes with the same small Update body.
template <int N>
class Spinner final : public Component {
  public:
    long Ticks() const noexcept { return ticks_; }

  protected:
    void Update() override { ticks_ += N; }

  private:
    long ticks_ = 0;
};

// The reference: the same three shapes behind one virtual call each.
class PlainBase {
  public:
    virtual ~PlainBase() = default;
    virtual void Update() = 0;
};

template <int N>
class PlainSpinner final : public PlainBase {
  public:
    void Update() override { ticks_ += N; }

  private:
    long ticks_ = 0;
};

void EngineFrame(benchmark::State& state) {
    PlayerOptions options;
    options.frameTime = 1.0 / 60.0;
    Player player(options);
    for (int i = 0; i < kObjects; ++i) {
        auto object = SceneObject::Create("Object");
        object->AddComponent<Spinner<1>>();
        object->AddComponent<Spinner<2>>();
        object->AddComponent<Spinner<3>>();
    }
    player.Step();  // runs the Start phase, so every frame after is a steady one
    for (auto _ : state) {
        player.Step();
    }
    state.SetItemsProcessed(state.iterations() * kObjects * 3);
}

void PlainVirtualLoop(benchmark::State& state) {
    std::vector<std::unique_ptr<PlainBase>> owned;
    std::vector<PlainBase*> calls;
    for (int i = 0; i < kObjects; ++i) {
        owned.push_back(std::make_unique<PlainSpinner<1>>());
        owned.push_back(std::make_unique<PlainSpinner<2>>());
        owned.push_back(std::make_unique<PlainSpinner<3>>());
    }
    for (const auto& p : owned) {
        calls.push_back(p.get());
    }
    for (auto _ : state) {
        for (PlainBase* p : calls) {
            p->Update();
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kObjects * 3);
}

}  // namespace

int main(int argc, char** argv) {
    return gh::bench::RunAgainstReference(argc, argv, 15, {"EngineFrame/1000x3", EngineFrame},
                                          {"PlainVirtualLoop/3000", PlainVirtualLoop},
                                          "engine frame / plain virtual loop, best repetition", kLimit);
}
