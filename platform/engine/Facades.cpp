// The static facades over the current player: Time, Application, Random, SceneManager. Each call
// looks up the current player and raises InvalidOperationError when there is none.
#include <cmath>
#include <string>

#include "platform/engine/Application.hpp"
#include "platform/engine/Random.hpp"
#include "platform/engine/Scene.hpp"
#include "platform/engine/Time.hpp"
#include "platform/engine/detail/EngineState.hpp"

namespace gh::engine {

using detail::RequireState;

int Time::FrameCount() {
    return static_cast<int>(RequireState("read the frame count").frameCount);
}

float Time::ScaledTime() {
    const auto& e = RequireState("read the time");
    // Inside a fixed step the fixed clock is returned, so the same call gives FixedUpdate code its
    // step's time and Update code the frame's time.
    return static_cast<float>(e.inFixedStep ? e.fixedTime : e.time);
}

float Time::DeltaTime() {
    const auto& e = RequireState("read the delta time");
    // Switches on the same flag as ScaledTime, so the time and the delta read together belong to
    // the same clock.
    return static_cast<float>(e.inFixedStep ? e.fixedDeltaTime : e.deltaTime);
}

float Time::UnscaledTime() {
    return static_cast<float>(RequireState("read the unscaled time").unscaledTime);
}

float Time::UnscaledDeltaTime() {
    return static_cast<float>(RequireState("read the unscaled delta time").unscaledDeltaTime);
}

float Time::RealtimeSinceStartup() {
    // Asks the clock at the moment of the call instead of reading a stored value, so two calls in
    // one frame can differ.
    return static_cast<float>(RequireState("read the real time").clock->RealNow());
}

float Time::TimeSinceLevelLoad() {
    const auto& e = RequireState("read the time since scene load");
    // Measured on the frame clock even inside a fixed step, unlike ScaledTime.
    return static_cast<float>(e.time - e.sceneLoadTime);
}

float Time::TimeScale() {
    return static_cast<float>(RequireState("read the time scale").timeScale);
}

void Time::SetTimeScale(float scale) {
    auto& e = RequireState("set the time scale");
    // The negated comparison is also true for NaN, which compares false with everything; isfinite
    // then rejects infinity. Zero is accepted.
    if (!(scale >= 0.0f) || !std::isfinite(scale)) {
        throw lang::ArgumentError("Failed to set time scale '" + std::to_string(scale) +
                                  "': it must be a finite number, 0 or more.");
    }
    e.timeScale = scale;
}

float Time::FixedDeltaTime() {
    return static_cast<float>(RequireState("read the fixed delta time").fixedDeltaTime);
}

void Time::SetFixedDeltaTime(float seconds) {
    auto& e = RequireState("set the fixed delta time");
    // Same form as the time scale check, but zero is refused as well.
    if (!(seconds > 0.0f) || !std::isfinite(seconds)) {
        throw lang::ArgumentError("Failed to set fixed delta time '" + std::to_string(seconds) +
                                  "': it must be a positive, finite number.");
    }
    e.fixedDeltaTime = seconds;
}

lang::Text Application::ShippedAssetsPath() {
    return RequireState("read the shipped assets path").shippedAssetsPath;
}

void Application::SetShippedAssetsPath(lang::Text path) {
    RequireState("set the shipped assets path").shippedAssetsPath = std::move(path);
}

lang::Text Application::PersistentDataPath() {
    return RequireState("read the persistent data path").persistentDataPath;
}

void Application::SetPersistentDataPath(lang::Text path) {
    RequireState("set the persistent data path").persistentDataPath = std::move(path);
}

RuntimePlatform Application::Platform() {
    return RequireState("read the platform").platform;
}

void Application::SetPlatform(RuntimePlatform platform) {
    RequireState("set the platform").platform = platform;
}

int Application::TargetFrameRate() {
    return RequireState("read the target frame rate").targetFrameRate;
}

void Application::SetTargetFrameRate(int framesPerSecond) {
    RequireState("set the target frame rate").targetFrameRate = framesPerSecond;
}

void Application::Quit() {
    // Only sets a flag: the caller carries on, and IsQuitting reports true from here on.
    RequireState("quit").quitRequested = true;
}

bool Application::IsQuitting() {
    return RequireState("read the quit state").quitRequested;
}

void Random::InitState(std::uint32_t seed) {
    RequireState("seed random numbers").SeedRandom(seed);
}

// The upper bound is exclusive: Range(5, 15) gives 5 to 14. Both overloads draw from the same
// generator, so a call to one shifts what the other returns next.
int Random::Range(int min, int max) {
    auto& e = RequireState("draw a random number");
    // An empty or reversed range gives min and uses up no random number.
    if (max <= min) {
        return min;
    }
    // Lemire's multiply-and-reject: unbiased over the whole span (up to 2^32 - 1 values).
    const auto span = static_cast<std::uint32_t>(static_cast<std::int64_t>(max) - min);
    // The span was taken in 64 bits because max - min can overflow an int. The product's high half
    // is the offset, 0 to span - 1, and its low half decides rejection. With span 10 and a draw of
    // 0xC0000000, the high half is 7, so min 5 gives 12.
    std::uint64_t m = static_cast<std::uint64_t>(e.NextRandom()) * span;
    auto low = static_cast<std::uint32_t>(m);
    // The threshold is always below span, so a low half of span or more is accepted without the
    // costly modulo.
    if (low < span) {
        // Unsigned wrap makes this 2^32 mod span, the number of surplus draws. For span 10 it is
        // 6, so low halves 0 to 5 are drawn again; for a power of two it is 0 and nothing is
        // rejected.
        const std::uint32_t threshold = (0u - span) % span;
        while (low < threshold) {
            m = static_cast<std::uint64_t>(e.NextRandom()) * span;
            low = static_cast<std::uint32_t>(m);
        }
    }
    // Added in 64 bits, since the offset alone can exceed the int range; the sum lies below max
    // and fits again.
    return static_cast<int>(min + static_cast<std::int64_t>(m >> 32));
}

float Random::Range(float min, float max) {
    auto& e = RequireState("draw a random number");
    // 24 random bits over [0, 1], both ends reachable.
    const float unit = static_cast<float>(e.NextRandom() >> 8) / 16777215.0f;
    // A unit of 0 gives min. Reversed bounds work too: Range(4, 2) with a unit of 0.5 gives 3.
    const float value = min + (max - min) * unit;
    const float lo = min < max ? min : max;
    const float hi = min < max ? max : min;
    // Rounding in the line above can land just outside the bounds, so the result is clamped. The
    // bounds are sorted first because min may be the larger.
    return value < lo ? lo : (value > hi ? hi : value);
}

void SceneManager::LoadScene(int buildIndex) {
    RequireState("load scene").LoadSceneNow(buildIndex);
}

lang::Ref<AsyncOperation> SceneManager::LoadSceneAsync(int buildIndex) {
    auto& e = RequireState("load scene");
    // Checked at the call, so an unknown index raises to the caller instead of surfacing when the
    // queued load is taken up.
    if (!e.scenes.contains(buildIndex)) {
        throw lang::ArgumentError("Failed to load scene '" + std::to_string(buildIndex) +
                                  "': no scene has that build index.");
    }
    auto operation = std::make_shared<detail::SceneLoadOperation>();
    // The queue and the caller share the operation, so the caller may drop its reference without
    // losing the load. Repeated requests for one index are queued separately, each with its own
    // operation.
    e.pendingLoads.push_back({buildIndex, operation});
    return operation;
}

Scene SceneManager::GetActiveScene() {
    return RequireState("read the active scene").activeScene;
}

}  // namespace gh::engine
