// Test support for the engine and every layer above it: a player in deterministic frames with scenes
// registered by small builders, a capture of the engine log, a failure recorder, and an event
// recorder for timelines. Header-only; include it from any test that links gh_engine and GoogleTest.
//
//     class MyTest : public gh::engine::testkit::EngineFixture {};
//     TEST_F(MyTest, Something) {
//         AddScene(0, "Main", [] { engine::SceneObject::Create("Hero")->AddComponent<Hero>(); });
//         StartPlayer();
//         player.RunFrames(3);
//         EXPECT_TRUE(log.Errors().empty());
//     }
//
// The fixture's frames last 0.1 s of unscaled time, the real clock advances 0.1 s per frame and the
// physics step is 0.1 s, so every frame has exactly one FixedUpdate pass.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/engine/Component.hpp"
#include "platform/engine/Log.hpp"
#include "platform/engine/Player.hpp"
#include "platform/engine/Scene.hpp"
#include "platform/engine/SceneObject.hpp"

namespace gh::engine::testkit {

// Captures every engine log line while alive, with the log switched on; restores the previous sink
// and switch when it goes.
class LogCapture {
  public:
    struct Line {
        LogLevel level;
        std::string text;
    };

    LogCapture() : wasEnabled_(Log::Enabled()) {
        Log::SetEnabled(true);
        previous_ = Log::SetSink([this](LogLevel level, std::string_view text) {
            lines_.push_back({level, std::string(text)});
        });
    }
    ~LogCapture() {
        Log::SetSink(std::move(previous_));
        Log::SetEnabled(wasEnabled_);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    const std::vector<Line>& Lines() const noexcept { return lines_; }
    std::vector<std::string> Errors() const { return Of(LogLevel::Error); }
    std::vector<std::string> Infos() const { return Of(LogLevel::Info); }
    // True when some error line contains `part`.
    bool HasError(std::string_view part) const {
        for (const auto& line : lines_) {
            if (line.level == LogLevel::Error && line.text.find(part) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
    void Clear() noexcept { lines_.clear(); }

  private:
    std::vector<std::string> Of(LogLevel level) const {
        std::vector<std::string> out;
        for (const auto& line : lines_) {
            if (line.level == level) {
                out.push_back(line.text);
            }
        }
        return out;
    }

    bool wasEnabled_;
    Log::Sink previous_;
    std::vector<Line> lines_;
};

// Events in the order they happened, e.g. "a.Start"; Take() returns them and starts over.
class Recorder {
  public:
    void Add(std::string event) { events_.push_back(std::move(event)); }
    const std::vector<std::string>& Events() const noexcept { return events_; }
    std::vector<std::string> Take() { return std::exchange(events_, {}); }

  private:
    std::vector<std::string> events_;
};

// A failure the player reported through its failure observer.
struct ReportedFailure {
    lang::Ref<Component> component;
    std::string message;
};

inline PlayerOptions DeterministicOptions() {
    PlayerOptions options;
    options.mode = PlayerOptions::Mode::Deterministic;
    options.frameTime = 0.1;
    options.realTimeStep = 0.1;
    options.fixedDeltaTime = 0.1f;
    options.randomSeed = 1;
    return options;
}

// A fresh player per test (made before the test body, destroyed after it), the log captured for the
// whole test, every reported failure recorded in `failures`, and a recorder for the test's events.
// The members outlive the player, so callbacks run by its shutdown may still use them.
class EngineFixture : public ::testing::Test {
  protected:
    explicit EngineFixture(PlayerOptions options = DeterministicOptions()) : player(options) {
        player.SetFailureObserver([this](const lang::Ref<Component>& component, std::string_view message) {
            failures.push_back({component, std::string(message)});
        });
    }

    void AddScene(int buildIndex, std::string name, SceneBuilder builder) {
        player.RegisterScene(buildIndex, lang::Text(std::move(name)), std::move(builder));
    }
    // Starts the player: start-up hooks, then scene 0 when registered.
    void StartPlayer() { player.Start(); }
    void StartPlayer(int firstScene) { player.Start(firstScene); }

    // Declared first: it outlives the player, so lines written while the player shuts down are caught.
    LogCapture log;
    std::vector<ReportedFailure> failures;
    Recorder rec;
    Player player;
};

}  // namespace gh::engine::testkit
