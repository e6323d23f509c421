// A component that records every callback it gets as "<tag>.<Callback>" and can run a test's action
// from inside any of them.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/engine/Component.hpp"
#include "tests/support/EngineFixture.hpp"

namespace gh::engine::testkit {

class Probe : public Component {
  public:
    using Action = std::function<void(Probe& self, std::string_view callback)>;

    Probe(Recorder& recorder, std::string tag, Action action = {})
        : recorder_(recorder), tag_(std::move(tag)), action_(std::move(action)) {}

    void SetAction(Action action) { action_ = std::move(action); }
    const std::string& Tag() const noexcept { return tag_; }

  protected:
    void Awake() override { Hit("Awake"); }
    void OnEnable() override { Hit("OnEnable"); }
    void Start() override { Hit("Start"); }
    void Update() override { Hit("Update"); }
    void LateUpdate() override { Hit("LateUpdate"); }
    void FixedUpdate() override { Hit("FixedUpdate"); }
    void OnDisable() override { Hit("OnDisable"); }
    void OnDestroy() override { Hit("OnDestroy"); }
    void OnApplicationFocus(bool hasFocus) override { Hit(hasFocus ? "Focus(true)" : "Focus(false)"); }
    void OnApplicationPause(bool paused) override { Hit(paused ? "Pause(true)" : "Pause(false)"); }
    void OnApplicationQuit() override { Hit("OnApplicationQuit"); }
    void OnBecameVisible() override { Hit("OnBecameVisible"); }
    void OnBecameInvisible() override { Hit("OnBecameInvisible"); }

  private:
    void Hit(std::string_view callback) {
        recorder_.Add(tag_ + "." + std::string(callback));
        if (action_) {
            // Copied: the action may replace itself or destroy this component.
            Action action = action_;
            action(*this, callback);
        }
    }

    Recorder& recorder_;
    std::string tag_;
    Action action_;
};

// The events a list of per-frame lines expects, flattened: {"a.Update a.LateUpdate", ...} (events
// have no spaces).
inline std::vector<std::string> Events(std::initializer_list<std::string_view> lines) {
    std::vector<std::string> out;
    for (std::string_view line : lines) {
        std::size_t pos = 0;
        while (pos < line.size()) {
            const std::size_t end = std::min(line.find(' ', pos), line.size());
            if (end > pos) {
                out.emplace_back(line.substr(pos, end - pos));
            }
            pos = end + 1;
        }
    }
    return out;
}

}  // namespace gh::engine::testkit
