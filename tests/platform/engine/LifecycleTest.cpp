// Component lifecycle: the callback timeline, changes made from inside callbacks, the engine's null
// test, failure containment and which classes enter the per-frame lists.
#include <gtest/gtest.h>

#include "platform/engine/Application.hpp"
#include "platform/engine/Time.hpp"
#include "tests/platform/engine/Probe.hpp"

namespace gh::engine::testkit {
namespace {

// GoogleTest builds a new fixture for each TEST_F, so player, rec, log and failures start fresh in
// each of these tests.
class Lifecycle : public EngineFixture {};

TEST_F(Lifecycle, CallbacksFollowTheTimeline) {
    // Guards the order of callbacks across start, frames, enable changes, device events and quit.
    lang::Ref<Probe> a;
    // The builder runs when the player starts, not here, so `a` stays null until the first step
    // has run. The later steps reach it through a reference capture and therefore see the filled
    // Ref.
    AddScene(0, "Main", [&] { a = SceneObject::Create("A")->AddComponent<Probe>(rec, "a"); });
    struct Step {
        const char* what;
        std::function<void()> act;
        std::vector<std::string> expected;
    };
    // The rows share one player and one probe, and each starts from the state the row before it
    // left. The enable row, for example, needs the earlier disable, so rows can't be reordered or
    // dropped on their own.
    const Step steps[] = {
        {"start", [&] { StartPlayer(); }, Events({"a.Awake a.OnEnable"})},
        {"frame 1", [&] { player.Step(); }, Events({"a.Start a.FixedUpdate a.Update a.LateUpdate"})},
        {"frame 2", [&] { player.Step(); }, Events({"a.FixedUpdate a.Update a.LateUpdate"})},
        {"disable", [&] { a->SetEnabled(false); }, Events({"a.OnDisable"})},
        {"disabled frame", [&] { player.Step(); }, {}},
        {"enable twice",
         [&] {
             a->SetEnabled(true);
             // Enabling what is already enabled is not a change, so the pair of calls gives one
             // OnEnable.
             a->SetEnabled(true);
         },
         Events({"a.OnEnable"})},
        {"device events",
         [&] {
             // Both device events reach the probe with no Step in this row, so they don't wait for
             // a frame.
             player.DeliverFocus(false);
             player.DeliverPause(true);
         },
         Events({"a.Focus(false) a.Pause(true)"})},
        {"visibility changes only",
         [&] {
             auto object = a->GetSceneObject();
             object->SetVisible(true);
             // The repeated true is ignored: three calls give two events, one for each real
             // change.
             object->SetVisible(true);
             object->SetVisible(false);
         },
         Events({"a.OnBecameVisible a.OnBecameInvisible"})},
        {"quit between frames",
         [&] {
             Application::Quit();
             // The step after a quit request reports the end of the loop with false and runs no
             // Update callbacks. OnApplicationQuit is all that this row records.
             EXPECT_FALSE(player.Step());
         },
         Events({"a.OnApplicationQuit"})},
        {"after the loop ended", [&] { EXPECT_FALSE(player.Step()); }, {}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        // Take also empties the recorder, so each row lists just the events of its own action.
        EXPECT_EQ(rec.Take(), step.expected);
    }
    EXPECT_TRUE(log.Errors().empty());
}

TEST(PlayerShutdown, DestroysRemainingObjectsWithTheirCallbacks) {
    // Guards that a player going away ends its components properly and leaves held Refs dead.
    LogCapture log;
    // The recorder is declared outside the player's block because probes hold a reference to it
    // and still write to it while the player is being destroyed.
    Recorder rec;
    lang::Ref<Probe> a;
    {
        Player player(DeterministicOptions());
        a = SceneObject::Create("A")->AddComponent<Probe>(rec, "a");
        player.RunFrames(1);
        // Drops everything from Awake to LateUpdate, leaving just the shutdown events for the
        // check after the block.
        rec.Take();
    }
    // No OnApplicationQuit is expected here: the player goes away without a quit having been
    // requested.
    EXPECT_EQ(rec.Take(), Events({"a.OnDisable a.OnDestroy"}));
    EXPECT_FALSE(IsAlive(a));
    // A live player provides the current synchronization context, and its destruction must take
    // that away again, or later posts would reach a dead queue.
    EXPECT_EQ(lang::SynchronizationContext::Current(), nullptr);
}

// Adds a probe named `tag` to the object `objectName` (made when missing).
lang::Ref<Probe> Add(Recorder& rec, const char* objectName, const char* tag, Probe::Action action = {}) {
    // Looking the object up first lets two calls with the same name put two components on one
    // object, as "a" and "a2" do below.
    auto object = SceneObject::Find(objectName);
    if (!object) {
        object = SceneObject::Create(objectName);
    }
    // The action goes in through the constructor so that it is in place for the very first
    // callback. SetAction could only be called once AddComponent had returned.
    return object->AddComponent<Probe>(rec, tag, std::move(action));
}

// An action that runs `f` once, in `callback` during frame 1 (or whenever, for Awake).
Probe::Action InFrame1(std::string callback, std::function<void(Probe&)> f) {
    return [callback = std::move(callback), f = std::move(f)](Probe& self, std::string_view cb) {
        // Scene objects are built before the first Step, when the frame count is still 0, so Awake
        // is exempt from the frame test. For Update, count 1 runs `f` and count 2 does not, which
        // leaves frame 2 to show only the after-effects.
        if (cb == callback && (cb == "Awake" || Time::FrameCount() == 1)) {
            f(self);
        }
    };
}

void DestroyProbeOf(const char* objectName) {
    // Destroys the component and leaves its object in place. Call it only while the named object
    // exists and has a live Probe, since both lookups are used directly.
    SceneObject::Find(objectName)->GetComponent<Probe>()->Destroy();
}

TEST(CallbackChanges, AddDestroyAndDisableFromInsideCallbacksAreWellDefined) {
    // Guards the documented effect of changes made by a callback on the rest of its frame and the next.
    struct Case {
        const char* name;
        std::function<void(Recorder&)> build;
        // What is recorded by Start, by the first Step and by the second Step, in that order.
        std::vector<std::string> atStart, frame1, frame2;
    };
    // Shared by the four "added in" cases: whichever callback of frame 1 adds b, its Start waits
    // for frame 2, where it comes ahead of the FixedUpdate pass.
    const char* const kBothFrame2 =
        "b.Start a.FixedUpdate b.FixedUpdate a.Update b.Update a.LateUpdate b.LateUpdate";
    auto addB = [](Recorder& rec) {
        // The new probe gets no action of its own, so it can't add further probes. `rec` is held
        // by reference and must outlive the component that runs this.
        return [&rec](Probe& self) { self.GetSceneObject()->AddComponent<Probe>(rec, "b"); };
    };
    const Case cases[] = {
        {"added in Start", [&](Recorder& rec) { Add(rec, "A", "a", InFrame1("Start", addB(rec))); },
         Events({"a.Awake a.OnEnable"}),
         Events({"a.Start b.Awake b.OnEnable a.FixedUpdate a.Update a.LateUpdate"}), Events({kBothFrame2})},
        {"added in FixedUpdate",
         [&](Recorder& rec) { Add(rec, "A", "a", InFrame1("FixedUpdate", addB(rec))); },
         Events({"a.Awake a.OnEnable"}),
         Events({"a.Start a.FixedUpdate b.Awake b.OnEnable a.Update a.LateUpdate"}), Events({kBothFrame2})},
        {"added in Update", [&](Recorder& rec) { Add(rec, "A", "a", InFrame1("Update", addB(rec))); },
         Events({"a.Awake a.OnEnable"}),
         Events({"a.Start a.FixedUpdate a.Update b.Awake b.OnEnable a.LateUpdate"}), Events({kBothFrame2})},
        {"added in LateUpdate", [&](Recorder& rec) { Add(rec, "A", "a", InFrame1("LateUpdate", addB(rec))); },
         Events({"a.Awake a.OnEnable"}),
         Events({"a.Start a.FixedUpdate a.Update a.LateUpdate b.Awake b.OnEnable"}), Events({kBothFrame2})},
        {"Update destroys a later component",
         [](Recorder& rec) {
             // B is looked up when the action runs in frame 1, not when the scene is built, so A
             // can name an object that is only created on the next line.
             Add(rec, "A", "a", InFrame1("Update", [](Probe&) { DestroyProbeOf("B"); }));
             // B comes after A so that its turn in the Update pass is still ahead when it is
             // destroyed: b.FixedUpdate is recorded in frame 1, but b.Update is not.
             Add(rec, "B", "b");
         },
         Events({"a.Awake a.OnEnable b.Awake b.OnEnable"}),
         Events(
             {"a.Start b.Start a.FixedUpdate b.FixedUpdate a.Update b.OnDisable b.OnDestroy a.LateUpdate"}),
         Events({"a.FixedUpdate a.Update a.LateUpdate"})},
        {"Update destroys an earlier component",
         [](Recorder& rec) {
             Add(rec, "A", "a");
             // Here the victim has already had its turn, so a.Update stays in the record and only
             // a.LateUpdate is lost.
             Add(rec, "B", "b", InFrame1("Update", [](Probe&) { DestroyProbeOf("A"); }));
         },
         Events({"a.Awake a.OnEnable b.Awake b.OnEnable"}),
         Events({"a.Start b.Start a.FixedUpdate b.FixedUpdate a.Update b.Update a.OnDisable a.OnDestroy "
                 "b.LateUpdate"}),
         Events({"b.FixedUpdate b.Update b.LateUpdate"})},
        {"Update destroys its own object",
         [](Recorder& rec) {
             // Destroying the object takes down both of its components at once: a2 loses the
             // Update it was still due, while b on another object keeps its turn.
             Add(rec, "A", "a", InFrame1("Update", [](Probe& self) { self.GetSceneObject()->Destroy(); }));
             Add(rec, "A", "a2");
             Add(rec, "B", "b");
         },
         Events({"a.Awake a.OnEnable a2.Awake a2.OnEnable b.Awake b.OnEnable"}),
         Events({"a.Start a2.Start b.Start a.FixedUpdate a2.FixedUpdate b.FixedUpdate",
                 "a.Update a.OnDisable a.OnDestroy a2.OnDisable a2.OnDestroy b.Update b.LateUpdate"}),
         Events({"b.FixedUpdate b.Update b.LateUpdate"})},
        {"Update disables a later component",
         [](Recorder& rec) {
             Add(rec, "A", "a", InFrame1("Update", [](Probe&) {
                     // Disabling gives OnDisable without OnDestroy, yet b is skipped for the rest
                     // of this pass, for LateUpdate and for the whole of frame 2.
                     SceneObject::Find("B")->GetComponent<Probe>()->SetEnabled(false);
                 }));
             Add(rec, "B", "b");
         },
         Events({"a.Awake a.OnEnable b.Awake b.OnEnable"}),
         Events({"a.Start b.Start a.FixedUpdate b.FixedUpdate a.Update b.OnDisable a.LateUpdate"}),
         Events({"a.FixedUpdate a.Update a.LateUpdate"})},
        {"Awake destroys itself",
         [](Recorder& rec) { Add(rec, "X", "x", InFrame1("Awake", [](Probe& s) { s.Destroy(); })); },
         Events({"x.Awake x.OnDestroy"}),
         {},
         {}},
        {"Awake disables itself",
         [](Recorder& rec) { Add(rec, "X", "x", InFrame1("Awake", [](Probe& s) { s.SetEnabled(false); })); },
         Events({"x.Awake"}),
         {},
         {}},
        {"Start destroys itself",
         [](Recorder& rec) { Add(rec, "X", "x", InFrame1("Start", [](Probe& s) { s.Destroy(); })); },
         Events({"x.Awake x.OnEnable"}),
         Events({"x.Start x.OnDisable x.OnDestroy"}),
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        // Declared before the player so that it is destroyed after it, because the player's
        // shutdown still records OnDisable and OnDestroy here.
        Recorder rec;
        {
            Player player(DeterministicOptions());
            player.RegisterScene(0, "Main", [&] { c.build(rec); });
            player.Start();
            EXPECT_EQ(rec.Take(), c.atStart);
            player.Step();
            EXPECT_EQ(rec.Take(), c.frame1);
            // The second frame shows whether the change lasted, such as a destroyed component
            // staying away or an added one joining every pass.
            player.Step();
            EXPECT_EQ(rec.Take(), c.frame2);
        }
        // Checked after the player is gone, so errors logged during shutdown count as well.
        EXPECT_TRUE(log.Errors().empty());
    }
}

TEST_F(Lifecycle, DestroyedObjectTestsDeadWhileHeldRefsStayValid) {
    // Guards the engine's null test: a held Ref to a destroyed object or component is dead, not dangling.
    auto object = SceneObject::Create("Hero");
    auto probe = object->AddComponent<Probe>(rec, "p");
    player.RunFrames(1);
    // The same object held through the base reference type, to show that the null test doesn't
    // depend on the static type of the Ref.
    lang::ObjectRef asObject = object;
    ASSERT_TRUE(IsAlive(object));
    ASSERT_TRUE(IsAlive(asObject));

    object->Destroy();
    // A second Destroy has no effect: the final event list holds one OnDisable and one OnDestroy.
    object->Destroy();
    player.RunFrames(2);  // the engine has dropped its own references by now

    EXPECT_FALSE(IsAlive(object));
    EXPECT_FALSE(IsAlive(probe));
    EXPECT_FALSE(IsAlive(asObject));
    // A Ref that never held anything tests dead in the same way as one whose object was destroyed.
    EXPECT_FALSE(IsAlive(lang::Ref<SceneObject>()));
    EXPECT_EQ(SceneObject::Find("Hero"), nullptr);
    EXPECT_EQ(object->GetComponent<Probe>(), nullptr);
    EXPECT_TRUE(object->Components().empty());
    // A dead object can still be read: its name and the component's link back to it survive,
    // although its component list is already empty.
    EXPECT_EQ(object->Name(), lang::Text("Hero"));
    EXPECT_EQ(probe->GetSceneObject(), object);
    EXPECT_THROW(object->AddComponent<Probe>(rec, "q"), lang::InvalidOperationError);
    // On a live component an unknown method name is logged as an error rather than thrown, so this
    // exception shows that the destroyed state is checked before the name.
    EXPECT_THROW(probe->Invoke("Anything", 1.0f), lang::InvalidOperationError);
    EXPECT_EQ(rec.Take(), Events({"p.Awake p.OnEnable p.Start p.FixedUpdate p.Update p.LateUpdate",
                                  "p.OnDisable p.OnDestroy"}));
}

TEST_F(Lifecycle, FindAndGetComponentsSeeOnlyLiveOnesInOrder) {
    // Guards lookups: first live object by name, first/all components of a type with derived matches.
    class DerivedProbe : public Probe {
      public:
        using Probe::Probe;
    };
    auto first = SceneObject::Create("Twin");
    // Names need not be unique. Creation order decides which of the two Find returns.
    auto second = SceneObject::Create("Twin");
    auto p1 = first->AddComponent<Probe>(rec, "p1");
    auto s1 = first->AddComponent<DerivedProbe>(rec, "s1");
    auto p2 = first->AddComponent<Probe>(rec, "p2");
    EXPECT_EQ(SceneObject::Find("Twin"), first);
    EXPECT_EQ(first->GetComponent<Probe>(), p1);
    EXPECT_EQ(first->GetComponent<DerivedProbe>(), s1);
    // The derived s1 matches a lookup for its base type and keeps its place between p1 and p2, in
    // the order they were added.
    EXPECT_EQ(first->GetComponents<Probe>(), (std::vector<lang::Ref<Probe>>{p1, s1, p2}));

    p1->Destroy();
    // No frame runs after the Destroy, so lookups must skip a dead component at once and not only
    // after a later cleanup.
    EXPECT_EQ(first->GetComponent<Probe>(), s1);
    first->Destroy();
    EXPECT_EQ(SceneObject::Find("Twin"), second);
    EXPECT_EQ(SceneObject::Find("Nobody"), nullptr);
    EXPECT_THROW(SceneObject::Create(lang::Text()), lang::ArgumentNullError);
}

class Faulty : public Component {
  public:
    int updates = 0;

  protected:
    void Update() override {
        // Counted before the throw, so `updates` is the number of calls even though none of them
        // returns normally.
        ++updates;
        throw lang::InvalidOperationError("boom");
    }
};

TEST_F(Lifecycle, CallbackFailureIsReportedAndTheFrameGoesOn) {
    // Guards containment: a throwing Update is logged and observed each frame and others still run.
    auto faulty = SceneObject::Create("Bad")->AddComponent<Faulty>();
    // Created after "Bad", so its Update comes later in the same pass and would be lost if the
    // exception escaped.
    SceneObject::Create("Good")->AddComponent<Probe>(rec, "g");
    EXPECT_TRUE(player.RunFrames(2));
    // A failing component is not switched off: it is called again in frame 2 and fails again.
    EXPECT_EQ(faulty->updates, 2);
    EXPECT_EQ(std::count(rec.Events().begin(), rec.Events().end(), "g.Update"), 2);
    // One throwing component over two frames gives two failures. This is an ASSERT because the
    // lines below index into the list.
    ASSERT_EQ(failures.size(), 2u);
    EXPECT_EQ(failures[0].component, faulty);
    EXPECT_EQ(failures[0].message, "boom");
    EXPECT_TRUE(log.HasError("Update"));
    // The log line has to name the object and carry the exception's message, so that a failure can
    // be traced to its source.
    EXPECT_TRUE(log.HasError("'Bad': boom"));
}

class Plain : public Component {};
class PrivateUpdater : public Component {
  public:
    int updates = 0;

  private:
    void Update() override { ++updates; }
};
// Declares nothing itself; the override it inherits must be enough to get it updated.
class InheritsUpdater : public PrivateUpdater {};

TEST_F(Lifecycle, DeclaredCallbacksDecideTheFrameLists) {
    // Guards the override detection: private overrides and inherited ones count, plain classes cost nothing.
    static_assert(detail::ComponentAccess::DeclaredCallbacks<Plain>() == 0);
    // Compared for equality, so an extra callback flag would fail too. These checks run at compile
    // time and stop the build, while the counters below prove that the calls really happen.
    static_assert(detail::ComponentAccess::DeclaredCallbacks<PrivateUpdater>() == detail::kUpdate);
    static_assert(detail::ComponentAccess::DeclaredCallbacks<InheritsUpdater>() == detail::kUpdate);
    auto object = SceneObject::Create("U");
    auto direct = object->AddComponent<PrivateUpdater>();
    auto inherited = object->AddComponent<InheritsUpdater>();
    object->AddComponent<Plain>();
    player.RunFrames(3);
    EXPECT_EQ(direct->updates, 3);
    EXPECT_EQ(inherited->updates, 3);
}

// A probe that can leave and rejoin its passes.
class PassProbe : public Probe {
  public:
    using Component::TakePartIn;
    using Probe::Probe;
};

TEST_F(Lifecycle, ARejoiningComponentRunsAtItsOldPlace) {
    // Guards pass membership: a component out of the Update pass is skipped, and rejoining (between
    // frames, after the list was compacted, or from inside the pass) puts it where it would have run had
    // it never left, in the pass under way only when that place is still ahead.
    auto add = [&](const char* tag) { return SceneObject::Create(tag)->AddComponent<PassProbe>(rec, tag); };
    auto a = add("a");
    auto x = add("x");
    auto b = add("b");
    auto c = add("c");
    b->TakePartIn(FramePass::Update, false);
    // Unlike InFrame1, this action fires in every Update until it is replaced, so the steps below
    // have to clear it themselves.
    auto inUpdate = [](std::function<void()> f) {
        return [f](Probe&, std::string_view callback) {
            if (callback == "Update") {
                f();
            }
        };
    };
    auto rejoinB = [&] { b->TakePartIn(FramePass::Update, true); };
    auto leaveB = [&] { b->TakePartIn(FramePass::Update, false); };
    struct Step {
        const char* what;
        std::function<void()> before;
        std::vector<std::string> updates;
    };
    // The rows build on one another. Destroying x moves b's place from third to second while b is
    // out of the pass, so rejoining has to find its place among the remaining components, not at a
    // stale index.
    const Step steps[] = {
        {"left before its Start", [] {}, Events({"a.Update x.Update c.Update"})},
        {"an earlier one destroyed: the list is compacted", [&] { x->Destroy(); },
         Events({"a.Update c.Update"})},
        {"rejoined between frames", rejoinB, Events({"a.Update b.Update c.Update"})},
        {"left between frames", leaveB, Events({"a.Update c.Update"})},
        {"rejoined from inside the pass, its place ahead", [&] { a->SetAction(inUpdate(rejoinB)); },
         Events({"a.Update b.Update c.Update"})},
        {"left from inside the pass, its place ahead", [&] { a->SetAction(inUpdate(leaveB)); },
         Events({"a.Update c.Update"})},
        {"rejoined from inside the pass, its place behind",
         [&] {
             // Without this, a would still take b out in each Update and the last row could never
             // see b run.
             a->SetAction({});
             // c runs after b's place, so b has missed its turn when it rejoins here and first
             // runs in the next frame.
             c->SetAction(inUpdate(rejoinB));
         },
         Events({"a.Update c.Update"})},
        {"the next frame", [&] { c->SetAction({}); }, Events({"a.Update b.Update c.Update"})},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        // Runs between frames, so whatever a row changes is in place before its single Step.
        step.before();
        player.Step();
        std::vector<std::string> updates = rec.Take();
        // Keeps only the Update pass, since b still gets its other callbacks while it is out. The
        // leading dot matters: "a.FixedUpdate" and "a.LateUpdate" also end in "Update", but not in
        // ".Update".
        std::erase_if(updates, [](const std::string& e) { return !e.ends_with(".Update"); });
        EXPECT_EQ(updates, step.updates);
    }
}

}  // namespace
}  // namespace gh::engine::testkit
