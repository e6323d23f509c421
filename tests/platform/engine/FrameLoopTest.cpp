// The frame loop: phase order, clocks, physics steps, the main-thread queue, quitting, the one-player
// rule, the real-time mode, random numbers, application state and the log switch.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>

#include "platform/engine/Application.hpp"
#include "platform/engine/Random.hpp"
#include "platform/engine/Routine.hpp"
#include "platform/engine/Time.hpp"
#include "platform/lang/Coroutine.hpp"
#include "tests/platform/engine/Probe.hpp"

namespace gh::engine::testkit {
namespace {

// Steps a player frame by frame and checks what callbacks, clocks and queues show afterwards.
// Tests on this fixture share its player, log and recorder: probes write an event per callback,
// and a test takes the events out to compare them with the expected order. Tests that need special
// options, or no player at first, stand outside the fixture and build their own, since a second
// live player is refused. Scenes are added before the player starts, and each test reads its
// results between steps.
class FrameLoop : public EngineFixture {};

// A probe that also takes delayed calls.
class Pinger : public Probe {
  public:
    // The recorder is kept by reference, so it has to outlive the component.
    Pinger(Recorder& rec, std::string tag) : Probe(rec, tag), rec_(rec) {}
    void Ping() { rec_.Add("delayed"); }
    // Pairs the name handed to Invoke with the member function to run.
    static inline const MethodTable Methods{{"Ping", &Pinger::Ping}};

  private:
    Recorder& rec_;
};

// Yields before it records, so starting the routine adds no event; the first "routine" appears
// when a later frame resumes it. The loop has no end of its own, and the captured recorder
// reference must stay valid as long as the routine can be resumed.
lang::Ref<lang::Coroutine> EveryFrame(Recorder& rec) {
    for (;;) {
        co_yield lang::Value();
        rec.Add("routine");
    }
}

TEST_F(FrameLoop, PhasesRunInTheDocumentedOrder) {
    // Guards the frame order: scene load, posted, delayed, Start, physics, routines, Update, LateUpdate,
    // then quit at the end of the frame that asked for it.
    AddScene(0, "First", [] {});
    AddScene(1, "Second", [&] { rec.Add("load"); });
    StartPlayer();
    auto object = SceneObject::Create("A");
    // The scene load further down would otherwise take this object, its probes and its routine
    // away before the other phases could be observed.
    object->DontDestroyOnLoad();
    auto a = object->AddComponent<Pinger>(rec, "a");
    // Gets a's own Start out of the way, so the frame under test shows Start for b alone.
    player.Step();
    a->StartRoutine(EveryFrame(rec));
    // Drops the setup events, leaving the recorder empty for the comparison.
    rec.Take();

    SceneManager::LoadSceneAsync(1);
    player.MainThreadQueue().Post([&] { rec.Add("posted"); });
    // A zero delay still waits for the next frame: the check two lines down finds no "delayed"
    // event yet.
    a->Invoke("Ping", 0.0f);
    object->AddComponent<Probe>(rec, "b");
    // Awake and OnEnable run inside AddComponent, while Start is held back until the frame.
    EXPECT_EQ(rec.Take(), Events({"b.Awake b.OnEnable"}));
    player.Step();
    // Both components finish one phase before the next begins, and b gets its Start ahead of its
    // first FixedUpdate in the same frame.
    EXPECT_EQ(rec.Take(), Events({"load posted delayed b.Start a.FixedUpdate b.FixedUpdate routine",
                                  "a.Update b.Update a.LateUpdate b.LateUpdate"}));

    // Quit is requested by a in the middle of Update, yet b.Update and both LateUpdates are still
    // expected before the quit callbacks; only then does Step return false.
    a->SetAction([](Probe&, std::string_view cb) {
        if (cb == "Update") {
            Application::Quit();
        }
    });
    EXPECT_FALSE(player.Step());
    EXPECT_EQ(rec.Take(),
              Events({"a.FixedUpdate b.FixedUpdate routine a.Update b.Update a.LateUpdate b.LateUpdate",
                      "a.OnApplicationQuit b.OnApplicationQuit"}));
    EXPECT_FALSE(player.IsRunning());
    // Once the player has quit, asking for more frames reports false and runs no callback.
    EXPECT_FALSE(player.RunFrames(3));
    EXPECT_TRUE(rec.Take().empty());
}

TEST_F(FrameLoop, ClocksAdvanceWithScaleAndRealStep) {
    // Guards the clocks frame by frame: scaled time follows the time scale, unscaled time does not,
    // and the deterministic real clock follows its own settable step.
    struct Frame {
        // Runs just before the frame. Its setting persists into later rows, so the half scale from
        // row two still applies in row three.
        std::function<void()> before;
        float time, delta, unscaled, real;
    };
    // Row three: scaled time grows by 0.1 x 0.5 to 0.2, unscaled time by 0.1 to 0.3, and the real
    // clock by its new step of 0.25 to 0.45. Row four stops only scaled time; row five adds 0.1 x
    // 2 to reach 0.4.
    const Frame frames[] = {
        {[] {}, 0.1f, 0.1f, 0.1f, 0.1f},
        {[] { Time::SetTimeScale(0.5f); }, 0.15f, 0.05f, 0.2f, 0.2f},
        {[&] { player.SetRealTimeStep(0.25); }, 0.2f, 0.05f, 0.3f, 0.45f},
        {[] { Time::SetTimeScale(0.0f); }, 0.2f, 0.0f, 0.4f, 0.7f},
        {[] { Time::SetTimeScale(2.0f); }, 0.4f, 0.2f, 0.5f, 0.95f},
    };
    EXPECT_EQ(Time::FrameCount(), 0);
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i + 1);
        frames[i].before();
        player.Step();
        EXPECT_EQ(Time::FrameCount(), i + 1);
        EXPECT_NEAR(Time::ScaledTime(), frames[i].time, 1e-5);
        EXPECT_NEAR(Time::DeltaTime(), frames[i].delta, 1e-5);
        EXPECT_NEAR(Time::UnscaledTime(), frames[i].unscaled, 1e-5);
        EXPECT_NEAR(Time::UnscaledDeltaTime(), 0.1f, 1e-5);
        EXPECT_NEAR(Time::RealtimeSinceStartup(), frames[i].real, 1e-5);
    }
    // Zero is a valid time scale, as row four shows, but not a valid physics step.
    EXPECT_THROW(Time::SetTimeScale(-1.0f), lang::ArgumentError);
    EXPECT_THROW(Time::SetFixedDeltaTime(0.0f), lang::ArgumentError);
    EXPECT_THROW(player.SetRealTimeStep(-0.1), lang::ArgumentError);
}

// Records the physics clock as FixedUpdate sees it.
class Physics : public Component {
  public:
    std::vector<float> deltas, times;

  protected:
    // Within a physics step the ordinary clock calls report the step's own delta and time, not
    // those of the frame.
    void FixedUpdate() override {
        deltas.push_back(Time::DeltaTime());
        times.push_back(Time::ScaledTime());
    }
};

TEST(PhysicsSteps, FollowTheScaledClockInFixedSteps) {
    // Guards the physics step count per frame and the clock FixedUpdate reads.
    struct Case {
        double frameTime;
        float fixedDelta;
        float timeScale;
        int frames;
        std::size_t expectedSteps;
    };
    // Steps equal frames x frame time x scale / fixed delta: 5 x 0.1 / 0.25 gives 2, and 3 x 0.1 x
    // 2 / 0.1 gives 6. The non-zero cases end exactly on a step boundary, so losing the last step
    // to rounding would fail the count.
    const Case cases[] = {
        {0.1, 0.05f, 1.0f, 3, 6}, {0.1, 0.25f, 1.0f, 5, 2}, {1.0 / 60.0, 0.02f, 1.0f, 6, 5},
        {0.1, 0.1f, 2.0f, 3, 6},  {0.1, 0.1f, 0.0f, 5, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.frameTime << " / " << c.fixedDelta << " x" << c.timeScale);
        PlayerOptions options = DeterministicOptions();
        options.frameTime = c.frameTime;
        options.fixedDeltaTime = c.fixedDelta;
        // Lives for one case only; its destruction at the end of the iteration lets the next case
        // create a player.
        Player player(options);
        Time::SetTimeScale(c.timeScale);
        auto physics = SceneObject::Create("Body")->AddComponent<Physics>();
        player.RunFrames(c.frames);
        // Stops the test on a wrong count, because the loop below indexes up to the expected
        // number.
        ASSERT_EQ(physics->deltas.size(), c.expectedSteps);
        for (std::size_t i = 0; i < c.expectedSteps; ++i) {
            EXPECT_FLOAT_EQ(physics->deltas[i], c.fixedDelta);
            // The first step is stamped one fixed delta, not zero. With a delta of 0.25 the stamps
            // are 0.25 and 0.5, whatever the frame times are.
            EXPECT_NEAR(physics->times[i], c.fixedDelta * static_cast<float>(i + 1), 1e-5);
        }
    }
}

TEST(MainThreadQueue, IsTheContextAndDrainsOncePerFrame) {
    // Guards the main-thread context: current while the player lives, drained at the frame's start,
    // failures reported, the previous context restored afterwards.
    LogCapture log;
    lang::PostQueue outer;
    lang::SynchronizationContext::SetCurrent(&outer);
    {
        // The inner scope destroys the player before the check that the outer context is back.
        Player player(DeterministicOptions());
        ASSERT_EQ(lang::SynchronizationContext::Current(), &player.MainThreadQueue());
        std::vector<int> ran;
        auto* context = lang::SynchronizationContext::Current();
        context->Post([&] {
            ran.push_back(1);
            // Posted while the queue is draining, so it must wait for the next frame; a callback
            // that reposts itself therefore cannot hold up the current one.
            lang::SynchronizationContext::Current()->Post([&] { ran.push_back(2); });
        });
        // The exception ends up in the log instead of leaving Step, and the next frame still
        // drains the queue.
        context->Post([] { throw lang::InvalidOperationError("posted broke"); });
        EXPECT_TRUE(ran.empty());
        player.Step();
        EXPECT_EQ(ran, std::vector<int>{1});
        player.Step();
        EXPECT_EQ(ran, (std::vector<int>{1, 2}));
        EXPECT_TRUE(log.HasError("Failed to run posted callback: posted broke"));
    }
    EXPECT_EQ(lang::SynchronizationContext::Current(), &outer);
    // The outer queue is a local, so the current-context pointer must be cleared before it goes
    // out of scope.
    lang::SynchronizationContext::SetCurrent(nullptr);
}

TEST(PlayerRules, OnePlayerAtATimeAndFacadesNeedOne) {
    // Guards the single-current-player rule and the facades' failure without a player.
    const std::function<void()> facadeCalls[] = {
        [] { (void)Time::FrameCount(); },     [] { (void)SceneObject::Create("X"); },
        [] { (void)SceneObject::Find("X"); }, [] { Application::Quit(); },
        [] { (void)Random::Range(0, 3); },    [] { SceneManager::LoadScene(0); },
    };
    // Has to run before the first player is built, as these calls are expected to fail only for
    // want of one.
    for (const auto& call : facadeCalls) {
        EXPECT_THROW(call(), lang::InvalidOperationError);
    }
    EXPECT_EQ(Player::Current(), nullptr);
    {
        Player first(DeterministicOptions());
        EXPECT_EQ(Player::Current(), &first);
        EXPECT_THROW(Player second(DeterministicOptions()), lang::InvalidOperationError);
        // The failed constructor must leave the first player current.
        EXPECT_EQ(Player::Current(), &first);
    }
    EXPECT_EQ(Player::Current(), nullptr);
    PlayerOptions bad = DeterministicOptions();
    // Tested after the first player is gone, so the error comes from the zero frame time and not
    // from the one-player rule.
    bad.frameTime = 0.0;
    EXPECT_THROW(Player invalid(bad), lang::ArgumentError);
}

TEST_F(FrameLoop, SteppingFromInsideAFrameIsRefused) {
    // Guards against re-entrant frames: a callback that steps the player fails, the frame goes on.
    SceneObject::Create("A")->AddComponent<Probe>(rec, "a", [this](Probe&, std::string_view cb) {
        if (cb == "Update") {
            player.Step();
        }
    });
    EXPECT_TRUE(player.RunFrames(2));
    EXPECT_EQ(Time::FrameCount(), 2);
    // One failure per frame: the inner Step throws out of Update, and the refused call does not
    // advance the frame count.
    EXPECT_EQ(failures.size(), 2u);
    EXPECT_TRUE(log.HasError("a frame is already running"));
}

TEST_F(FrameLoop, RunUntilStopsWhenThePredicateHolds) {
    // Guards RunUntil: tests before each frame, stops at the limit.
    EXPECT_TRUE(player.RunUntil([] { return Time::FrameCount() == 3; }, 10));
    EXPECT_EQ(Time::FrameCount(), 3);
    EXPECT_FALSE(player.RunUntil([] { return false; }, 4));
    // The limit counts frames of this call, not the total: 3 + 4 = 7.
    EXPECT_EQ(Time::FrameCount(), 7);
    // The predicate is tested even with a limit of zero, so a condition that already holds
    // succeeds without running a frame.
    EXPECT_TRUE(player.RunUntil([] { return true; }, 0));
    EXPECT_EQ(Time::FrameCount(), 7);
}

TEST(RealTimeMode, PacesFramesToTheTargetRate) {
    // Guards the real-time backend: frames sleep to the target rate and deltas come from the clock.
    LogCapture log;
    PlayerOptions options;
    options.mode = PlayerOptions::Mode::RealTime;
    Player player(options);
    Application::SetTargetFrameRate(50);
    EXPECT_THROW(player.SetRealTimeStep(0.1), lang::InvalidOperationError);
    // Takes the first frame outside the measured interval, so startup does not distort the timing.
    player.Step();
    const auto begin = std::chrono::steady_clock::now();
    player.RunFrames(5);
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    // Five frames at 50 per second take 0.1 s; the bound leaves 5 ms of tolerance. There is no
    // upper bound, since a busy machine may run slower.
    EXPECT_GE(elapsed, 0.095);
    EXPECT_GT(Time::DeltaTime(), 0.015f);
    EXPECT_LE(Time::DeltaTime(), 1.0f / 3.0f);
    // The player's clock also covers the time before the measurement began, so it cannot be behind
    // the elapsed time.
    EXPECT_GE(Time::RealtimeSinceStartup(), static_cast<float>(elapsed));
}

TEST_F(FrameLoop, RandomIsSeedableAndStaysInRange) {
    // Guards the random range: reproducible from a seed, bounds per the contract, no gross bias.
    auto draw = [](std::uint32_t seed) {
        Random::InitState(seed);
        std::vector<int> values;
        for (int i = 0; i < 50; ++i) {
            values.push_back(Random::Range(0, 1000));
        }
        return values;
    };
    EXPECT_EQ(draw(7), draw(7));
    EXPECT_NE(draw(7), draw(8));

    struct IntCase {
        int min, max;
    };
    // The maximum is exclusive, so {-1, 0} can only give -1. The INT_MIN to INT_MAX case has a
    // width that does not fit in a signed int, which would expose a plain int subtraction.
    for (const auto& c : {IntCase{0, 10}, IntCase{-5, 5}, IntCase{INT_MIN, INT_MAX}, IntCase{-1, 0}}) {
        for (int i = 0; i < 1000; ++i) {
            const int v = Random::Range(c.min, c.max);
            ASSERT_GE(v, c.min);
            ASSERT_LT(v, c.max);
        }
    }
    // An empty or reversed integer range returns the minimum.
    EXPECT_EQ(Random::Range(3, 3), 3);
    EXPECT_EQ(Random::Range(5, 2), 5);
    for (int i = 0; i < 1000; ++i) {
        const float f = Random::Range(-2.0f, 2.0f);
        ASSERT_GE(f, -2.0f);
        // Unlike the integer form, the float range may return its maximum.
        ASSERT_LE(f, 2.0f);
    }
    EXPECT_EQ(Random::Range(1.5f, 1.5f), 1.5f);

    int buckets[10] = {};
    for (int i = 0; i < 10000; ++i) {
        ++buckets[Random::Range(0, 10)];
    }
    for (int count : buckets) {
        // 10000 draws over ten buckets average 1000 each with a standard deviation of about 30, so
        // 150 is roughly five deviations: wide enough for chance, narrow enough to catch a gross
        // bias.
        EXPECT_NEAR(count, 1000, 150);
    }
}

TEST_F(FrameLoop, ApplicationStateHasDefaultsAndFixedPlatformNumbers) {
    // Guards the platform numbers the host stores and the application settings' defaults.
    struct PlatformNumber {
        RuntimePlatform platform;
        int number;
    };
    const PlatformNumber numbers[] = {
        {RuntimePlatform::MacOSEditor, 0},   {RuntimePlatform::MacOSPlayer, 1},
        {RuntimePlatform::WindowsPlayer, 2}, {RuntimePlatform::WindowsEditor, 7},
        {RuntimePlatform::IPhonePlayer, 8},  {RuntimePlatform::Android, 11},
        {RuntimePlatform::LinuxPlayer, 13},  {RuntimePlatform::LinuxEditor, 16},
        {RuntimePlatform::WebGLPlayer, 17},
    };
    for (const auto& n : numbers) {
        // The numbers have gaps, so inserting or reordering enumerators without explicit values
        // would break this.
        EXPECT_EQ(static_cast<int>(n.platform), n.number);
    }
    EXPECT_EQ(Application::Platform(), RuntimePlatform::Android);
    EXPECT_EQ(Application::ShippedAssetsPath(), lang::Text(""));
    // The defaults must be read before the setters below replace them; -1 is the value when no
    // target rate was set.
    EXPECT_EQ(Application::TargetFrameRate(), -1);
    Application::SetPlatform(RuntimePlatform::IPhonePlayer);
    Application::SetShippedAssetsPath("/data/assets");
    Application::SetPersistentDataPath("/data/save");
    Application::SetTargetFrameRate(60);
    EXPECT_EQ(Application::Platform(), RuntimePlatform::IPhonePlayer);
    EXPECT_EQ(Application::ShippedAssetsPath(), lang::Text("/data/assets"));
    EXPECT_EQ(Application::PersistentDataPath(), lang::Text("/data/save"));
    EXPECT_EQ(Application::TargetFrameRate(), 60);
    EXPECT_FALSE(Application::IsQuitting());
}

TEST(LogSwitch, SilencesEveryLineWhileOff) {
    // Guards the global switch: nothing reaches the sink while off, lines flow again once on.
    LogCapture log;
    Log::Info("one");
    Log::SetEnabled(false);
    EXPECT_FALSE(Log::Enabled());
    Log::Info("hidden");
    Log::Error("hidden");
    // The switch is global, so leaving it off would also silence tests that run later in the same
    // process.
    Log::SetEnabled(true);
    Log::Error("two");
    // Two of the four lines remain: those logged while off are dropped, not held back until the
    // switch is on again.
    ASSERT_EQ(log.Lines().size(), 2u);
    EXPECT_EQ(log.Lines()[0].text, "one");
    EXPECT_EQ(log.Lines()[0].level, LogLevel::Info);
    EXPECT_EQ(log.Lines()[1].text, "two");
    EXPECT_EQ(log.Lines()[1].level, LogLevel::Error);
}

}  // namespace
}  // namespace gh::engine::testkit
