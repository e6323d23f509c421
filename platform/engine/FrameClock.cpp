// The real frame clock: steady-clock frame times, each capped at 1/3 s so that a stall (a debugger,
// a suspended app) does not turn into a burst of physics steps; pacing sleeps until the frame's slot.
#include <chrono>
#include <thread>

#include "platform/engine/detail/FrameClock.hpp"

namespace gh::engine::detail {
namespace {

using SteadyClock = std::chrono::steady_clock;

class RealClock final : public FrameClock {
  public:
    double BeginFrame() override {
        const auto now = SteadyClock::now();
        const double dt = std::chrono::duration<double>(now - lastFrameStart_).count();
        lastFrameStart_ = now;
        return dt < kMaxFrameTime ? dt : kMaxFrameTime;
    }
    double RealNow() const override {
        return std::chrono::duration<double>(SteadyClock::now() - start_).count();
    }
    void EndFrame(int targetFrameRate) override {
        if (targetFrameRate > 0) {
            std::this_thread::sleep_until(lastFrameStart_ +
                                          std::chrono::duration_cast<SteadyClock::duration>(
                                              std::chrono::duration<double>(1.0 / targetFrameRate)));
        }
    }

  private:
    static constexpr double kMaxFrameTime = 1.0 / 3.0;
    SteadyClock::time_point start_ = SteadyClock::now();
    SteadyClock::time_point lastFrameStart_ = start_;
};

}  // namespace

std::unique_ptr<FrameClock> MakeRealClock() {
    return std::make_unique<RealClock>();
}

}  // namespace gh::engine::detail
