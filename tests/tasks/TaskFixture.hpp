// The tasks tests' fixture: a player in deterministic frames with a live LifecycleSingleton, and a
// probe task that records its hooks with the frame they ran in.
#pragma once

#include <string>

#include "host/shared/LifecycleSingleton.hpp"
#include "platform/engine/SceneObject.hpp"
#include "platform/engine/Time.hpp"
#include "tasks/MAsyncTask.hpp"
#include "tests/support/EngineFixture.hpp"

namespace gh::tasks::test {

class TaskFixture : public engine::testkit::EngineFixture {
  protected:
    TaskFixture() {
        StartPlayer();
        singleton = engine::SceneObject::Create("Lifecycle")->AddComponent<host::LifecycleSingleton>();
    }
    ~TaskFixture() override { host::LifecycleSingleton::Ins.reset(); }

    // "<event>@<frame>".
    std::string At(const std::string& event) const {
        return event + "@" + std::to_string(engine::Time::FrameCount());
    }

    lang::Ref<host::LifecycleSingleton> singleton;
};

// Records OnStart, OnStop and OnDispose; `finishOnStart` finishes the run inside OnStart.
class ProbeTask : public MAsyncTask {
  public:
    static constexpr std::string_view kTypeName = "Test.ProbeTask";

    explicit ProbeTask(engine::testkit::Recorder& rec) : rec_(rec) {}

    void Finish(bool success) { SetFinished(success); }
    void Report(float value) { ReportProgress(value); }
    int finishOnStart = -1;  // -1: no; 0 or 1: SetFinished(false or true)

  protected:
    void OnStart() override {
        rec_.Add(At("OnStart"));
        if (finishOnStart >= 0) {
            SetFinished(finishOnStart == 1);
        }
    }
    void OnStop() override { rec_.Add(At("OnStop")); }
    void OnDispose() override { rec_.Add(At("OnDispose")); }

  private:
    static std::string At(const std::string& event) {
        return event + "@" + std::to_string(engine::Time::FrameCount());
    }
    engine::testkit::Recorder& rec_;
};

// A task class narrower than the probe.
class NarrowTask final : public ProbeTask {
  public:
    static constexpr std::string_view kTypeName = "Test.NarrowTask";
    using ProbeTask::ProbeTask;
};

}  // namespace gh::tasks::test
