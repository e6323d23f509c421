// The frame clock behind the player: the real backend (steady clock, paced frames) and the
// deterministic one (fixed frame time, stepped real clock, no sleeping), chosen when the player is made.
#pragma once

#include <memory>

namespace gh::engine::detail {

class FrameClock {
  public:
    virtual ~FrameClock() = default;
    // Begins a frame; returns its unscaled length in seconds.
    virtual double BeginFrame() = 0;
    // Seconds on the real clock since the clock was made.
    virtual double RealNow() const = 0;
    // Ends a frame; the real backend sleeps to keep `targetFrameRate` (none when <= 0).
    virtual void EndFrame(int targetFrameRate) = 0;
};

std::unique_ptr<FrameClock> MakeRealClock();

class DeterministicClock final : public FrameClock {
  public:
    DeterministicClock(double frameTime, double realStep) : frameTime_(frameTime), realStep_(realStep) {}
    double BeginFrame() override {
        real_ += realStep_;
        return frameTime_;
    }
    double RealNow() const override { return real_; }
    void EndFrame(int) override {}
    void SetRealStep(double seconds) noexcept { realStep_ = seconds; }

  private:
    double frameTime_;
    double realStep_;
    double real_ = 0.0;
};

}  // namespace gh::engine::detail
