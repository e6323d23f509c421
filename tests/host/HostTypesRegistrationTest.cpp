// Scripts reaching the host's registered classes: each case runs a small script in a fresh domain over
// a running player, with the host arranging state before and checking what the script changed after.
#include "host/shared/HostTypesRegistration.hpp"

#include <gtest/gtest.h>

#include "platform/engine/Log.hpp"

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "host/shared/AppDefines.hpp"
#include "host/shared/AppGlobal.hpp"
#include "host/shared/LifecycleSingleton.hpp"
#include "host/shared/RunningEnvironment.hpp"
#include "platform/engine/MethodTable.hpp"
#include "platform/engine/Routine.hpp"
#include "platform/engine/Time.hpp"
#include "platform/lang/Error.hpp"
#include "platform/vm/Domain.hpp"
#include "platform/vm/HostReflection.hpp"
#include "services/EncryptionMagic.hpp"
#include "services/TemporaryPrefs.hpp"
#include "tests/support/EngineFixture.hpp"

namespace gh::host {
namespace {

using engine::SceneObject;
using lang::Text;
using lang::Value;
using services::EncryptionMagic;
using services::TemporaryPrefs;

// Receives messages by name and records their arguments.
class Receiver : public engine::Component {
  public:
    // Takes its argument as a Value so that a message sent without one can still be recorded, as a
    // null entry.
    void Ping(Value arg) { received.push_back(arg); }
    // Static, so a case can read it without looking up the component; it outlives the player,
    // which is why SetUp clears it.
    static inline std::vector<Value> received;
    // Message names are looked up here, so "Ping" reaches the method while "Nobody" finds no
    // receiver on this component.
    static inline const engine::MethodTable Methods{{"Ping", &Receiver::Ping}};
};

// A second component class, registered the way later classes register theirs.
class Probe : public engine::Component {};

// Test.Steps: a host iterator that yields its two values in turn and counts its steps.
class Steps final : public lang::Object, public lang::IEnumerator {
  public:
    Steps(Value first, Value second) : values_{std::move(first), std::move(second)} {}
    // Keeps a second reference in `made`, in creation order, so the test can still read an
    // iterator's step count by index after the script's domain is closed.
    static lang::Ref<Steps> Of(Value first, Value second) {
        return made.emplace_back(std::make_shared<Steps>(std::move(first), std::move(second)));
    }
    // Counts before it compares: calls one and two return true and the third returns false, yet it
    // is counted too. A count of 3 therefore means the iterator was run to its end.
    bool MoveNext() override { return ++moves <= 2; }
    // The range check guards the array: after one step it gives values_[0], after two values_[1],
    // and before the first step or past the end a null value.
    Value Current() const override { return moves >= 1 && moves <= 2 ? values_[moves - 1] : Value(); }
    void Reset() override {}

    int moves = 0;
    static inline std::vector<lang::Ref<Steps>> made;

  private:
    Value values_[2];
};

// The reflection and factory tables are shared by the whole process while SetUp runs for each
// test, so the flag lets the registrations happen once.
void RegisterTestTypes() {
    static std::once_flag once;
    std::call_once(once, [] {
        RegisterHostTypes();
        vm::HostReflection::Global().Register<Probe>("Test.Probe", "Engine.Component");
        vm::HostReflection::Global().Register<Steps>("Test.Steps").Method("Of", &Steps::Of);
        // Reflection makes the name importable; the factory registered here is what lets a
        // script's generic AddComponent and GetComponent work on the class.
        RegisterComponentType<Probe>();
    });
}

// Run puts this text in front of each script as one chunk, so its locals are visible to the case.
// `fails` calls through pcall and compares the error's `kind`; when the error is a plain string,
// `kind` is nil in Lua, so the assertion fails and shows the string itself.
constexpr std::string_view kPrelude = R"lua(
local TemporaryPrefs = import "TemporaryPrefs"
local EncryptionMagic = import "EncryptionMagic"
local KeyDefines = import "KeyDefines"
local AppDefines = import "AppDefines"
local AppGlobal = import "AppGlobal"
local APPUtils = import "APPUtils"
local RunningEnvironment = import "RunningEnvironment"
local LifecycleSingleton = import "LifecycleSingleton"
local SceneObject = import "Engine.SceneObject"
local Probe = import "Test.Probe"
local function fails(kind, f, ...)
    local ok, e = pcall(f, ...)
    assert(not ok, "expected a " .. kind)
    assert(e ~= nil and e.kind == kind, "expected a " .. kind .. ", got " .. tostring(e and e.kind or e))
end
)lua";

// Each script gets its own domain, but the preferences, switches and cipher settings it changes
// are host statics shared by the process. The fixture therefore clears or restores them around
// each test.
class HostTypesRegistrationTest : public engine::testkit::EngineFixture {
  protected:
    // The order matters: types are registered before a script can import them, and the cleaning
    // follows StartPlayer because the boot step writes its preference and flags during the start.
    void SetUp() override {
        RegisterTestTypes();
        Receiver::received.clear();
        LifecycleSingleton::Ins = nullptr;
        AddScene(0, "Main", [] { SceneObject::Create("Holder")->AddComponent<Receiver>(); });
        StartPlayer();
        // Undo what the linked boot step did at the start, so each case sees a clean state.
        ClearPrefs();
        RunningEnvironment::isAndroid = false;
        // Later checks read the captured error log, which would stay empty if the log were left
        // switched off.
        engine::Log::SetEnabled(true);
    }
    void TearDown() override {
        LifecycleSingleton::Ins = nullptr;
        // The object table can hold a reference to a scene object, as the first case stores
        // "Holder", so clearing it also lets that object go.
        ClearPrefs();
        AppDefines::ProtoPoolEnabled = saved_.protoPool;
        AppGlobal::internalVer = saved_.internalVer;
        EncryptionMagic::Iterations = saved_.iterations;
        EncryptionMagic::KeySize = saved_.keySize;
        EncryptionMagic::Salt = saved_.salt;
        RunningEnvironment::isAndroid = false;
    }
    static void ClearPrefs() {
        TemporaryPrefs::prefsInt->Clear();
        TemporaryPrefs::prefsBoolean->Clear();
        TemporaryPrefs::prefsString->Clear();
        TemporaryPrefs::prefsObject->Clear();
    }

    // Runs `script` after the prelude in a fresh domain; a failed assert fails the test with its message.
    void Run(const std::string& script, const std::string& label) {
        // A new domain for each call means that globals and classes one script defines are not
        // seen by the next.
        auto domain = vm::Domain::Create();
        try {
            domain->RunSource(std::string(kPrelude) + script, label);
        } catch (const std::exception& e) {
            // Records the failure and goes on, so the domain is still checked and closed and the
            // remaining cases of a table still run.
            ADD_FAILURE() << label << ": " << e.what();
        }
        // Checked after an error too: a script that raised must leave the stack as balanced as one
        // that finished.
        EXPECT_EQ(domain->StackDepth(), 0) << label;
        domain->Close();
    }

    static lang::Ref<SceneObject> Holder() { return SceneObject::Find("Holder"); }

    // The initialisers run when the fixture object is made, before SetUp and the test body, so
    // they hold the values the test found. TearDown writes them back even when an assertion ended
    // the test early.
    struct Saved {
        bool protoPool = AppDefines::ProtoPoolEnabled;
        std::int32_t internalVer = AppGlobal::internalVer;
        std::int32_t iterations = EncryptionMagic::Iterations;
        std::int32_t keySize = EncryptionMagic::KeySize;
        lang::Bytes salt = EncryptionMagic::Salt;
    } saved_;
};

// `arrange` runs before the script and `verify` after its domain is closed, so `verify` sees just
// the state that lives on in the host. Either may be null when a case has no need of it.
struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string script;
    std::function<void()> verify;
};

// Every registered class answers a script: statics read and written both ways, overloads picked by the
// argument's kind, default arguments, enumerations as numbers and the generic component calls.
TEST_F(HostTypesRegistrationTest, ScriptsReachEveryRegisteredClass) {
    // The cases share one player and nothing is reset between them, so their order counts. The
    // generic component case expects "Holder" to have no singleton yet and must come before the
    // case that adds one from the host; the cipher settings case expects the starting values 2 and
    // 256, so no earlier case may change them.
    const Case cases[] = {
        {"prefs both ways, each value in the table of its kind", [] { TemporaryPrefs::Set("hostKey", 41); },
         R"lua(
            assert(TemporaryPrefs.GetInt("hostKey", 0) == 41)
            assert(TemporaryPrefs.GetInt("absent", -3) == -3)
            TemporaryPrefs.Set("text", "hi")
            TemporaryPrefs.Set("number", 5)
            TemporaryPrefs.Set("flag", true)
            TemporaryPrefs.Set("object", SceneObject.Find("Holder"))
            TemporaryPrefs.Set("nothing", nil)
            assert(TemporaryPrefs.GetBoolean("flag", false) == true)
            TemporaryPrefs.DeleteKeyInt("hostKey")
        )lua",
         [] {
             EXPECT_EQ(TemporaryPrefs::GetString("text", "?"), Text("hi"));
             // Two integers were stored, "hostKey" by the host and "number" by the script, and the
             // script deleted the first, so one is left. The flag must not be counted here,
             // although it too is a plain value.
             EXPECT_EQ(TemporaryPrefs::prefsInt->Count(), 1);
             EXPECT_EQ(TemporaryPrefs::prefsInt->At("number"), 5);
             EXPECT_EQ(TemporaryPrefs::prefsBoolean->Count(), 1);
             // Compares identity: the object that went through the script comes back as the same
             // scene object, not a copy or a script-side wrapper.
             EXPECT_EQ(TemporaryPrefs::GetObject("object", nullptr), Holder());
             ASSERT_TRUE(TemporaryPrefs::prefsString->ContainsKey("nothing"))
                 << "nil is stored as a null text";
             EXPECT_TRUE(TemporaryPrefs::prefsString->At("nothing").IsNull());
         }},
        {"digests, Base64 and the cipher with and without a salt", nullptr,
         R"lua(
            assert(EncryptionMagic.MD5("abc") == "900150983CD24FB0D6963F7D28E17F72")
            assert(EncryptionMagic.MD5(bytes.new("abc")) == "900150983CD24FB0D6963F7D28E17F72")
            assert(EncryptionMagic.StringToBase64("hello") == "aGVsbG8=")
            assert(EncryptionMagic.Base64ToString(EncryptionMagic.StringToBase64("héllo")) == "héllo")
            local plain = bytes.new("secret")
            local enc = EncryptionMagic.Encrypt(plain, "pw")
            assert(#enc == 16)
            assert(bytes.tostring(EncryptionMagic.Decrypt(enc, "pw")) == "secret")
            local salted = EncryptionMagic.Encrypt(plain, "pw", bytes.new("pepper12"))
            assert(bytes.tostring(salted) ~= bytes.tostring(enc), "the salt argument is used")
            assert(bytes.tostring(EncryptionMagic.Decrypt(salted, "pw", bytes.new("pepper12"))) == "secret")
            fails("CipherError", EncryptionMagic.Decrypt, bytes.new("short"), "pw")
        )lua",
         nullptr},
        {"cipher settings written by the script", nullptr,
         R"lua(
            assert(EncryptionMagic.Iterations == 2 and EncryptionMagic.KeySize == 256)
            EncryptionMagic.Iterations = 3
            EncryptionMagic.KeySize = 128
            EncryptionMagic.Salt = bytes.new("0123456789abcdef")
        )lua",
         [] {
             // The settings stay changed until TearDown, so a cipher case added further down the
             // table would run with 3 iterations and a key size of 128.
             EXPECT_EQ(EncryptionMagic::Iterations, 3);
             EXPECT_EQ(EncryptionMagic::KeySize, 128);
             const auto salt = EncryptionMagic::Salt.Span();
             EXPECT_EQ(std::string(salt.begin(), salt.end()), "0123456789abcdef");
         }},
        {"constants readable, not writable", nullptr,
         R"lua(
            assert(KeyDefines.FILE_VER == "ver")
            assert(KeyDefines.ABOffset == 6)
            assert(KeyDefines.AOTCodeVer == "AOTCodeVer")
            assert(#KeyDefines.EncryptSaltStarter == 16)
            assert(AppDefines.DLCDirName == "dlc")
            assert(not pcall(function() KeyDefines.FILE_VER = "x" end))
            assert(not pcall(function() AppDefines.DLCDirName = "x" end))
        )lua",
         nullptr},
        {"switches, versions and platform names", [] { AppDefines::ProtoPoolEnabled = true; },
         R"lua(
            assert(AppDefines.ProtoPoolEnabled == true)
            AppDefines.ProtoPoolEnabled = false
            AppGlobal.internalVer = 12
            assert(AppDefines.GetDLCPlatformDirName(11) == "Android")
            assert(AppDefines.GetDLCPlatformDirName(8) == "IOS")
            assert(AppDefines.GetDLCPlatformDirName(17) == "WebGL")
            assert(AppDefines.GetDLCPlatformDirName(999) == "Others")
            assert(APPUtils.ABExtension("ui") == "ui.bundle")
            assert(APPUtils.ReadVer(bytes.new("\x07\x00\x00\x00")) == 7)
            assert(APPUtils.ReadVer(nil) == -1)
        )lua",
         [] {
             // `arrange` set this to true first, so false here proves the script's write reached
             // the host, whatever the default is.
             EXPECT_FALSE(AppDefines::ProtoPoolEnabled);
             EXPECT_EQ(AppGlobal::internalVer, 12);
         }},
        {"generic add and get of components", nullptr,
         R"lua(
            local go = SceneObject.Find("Holder")
            assert(LifecycleSingleton.Ins == nil)
            assert(go:GetComponent(LifecycleSingleton) == nil)
            local probe = go:AddComponent(Probe)
            assert(go:GetComponent(LifecycleSingleton) == nil, "a probe is no singleton")
            local s = go:AddComponent(LifecycleSingleton)
            assert(s ~= nil and go:GetComponent(LifecycleSingleton) == s)
            assert(go:GetComponent(Probe) == probe)
            assert(LifecycleSingleton.Ins == s, "Awake made it the singleton")
            assert(s.sceneObject == go and s.enabled == true)
            probe.enabled = false
        )lua",
         [] {
             auto holder = Holder();
             ASSERT_TRUE(holder);
             // With a single singleton on the object, the component found by type and the one that
             // its creation callback stored in `Ins` must be the same.
             EXPECT_EQ(LifecycleSingleton::Ins, holder->GetComponent<LifecycleSingleton>());
             // The script does not ask for this; adding the singleton is what marks its object to
             // survive scene loads.
             EXPECT_TRUE(holder->KeepsOnLoad());
             ASSERT_TRUE(holder->GetComponent<Probe>());
             EXPECT_FALSE(holder->GetComponent<Probe>()->Enabled());
         }},
        {"singleton written by the script", [] { Holder()->AddComponent<LifecycleSingleton>(); },
         R"lua(
            local s = LifecycleSingleton.Ins
            assert(s ~= nil and s.sceneObject == SceneObject.Find("Holder"))
            LifecycleSingleton.Ins = nil
        )lua",
         [] { EXPECT_EQ(LifecycleSingleton::Ins, nullptr); }},
        {"scene objects made, kept, messaged and destroyed", nullptr,
         R"lua(
            local kept = SceneObject.Create("Kept")
            kept:DontDestroyOnLoad()
            local gone = SceneObject.Create("Gone")
            assert(SceneObject.Find("Gone") == gone)
            gone:Destroy()
            assert(SceneObject.Find("Gone") == nil)
            local go = SceneObject.Find("Holder")
            go:SendMessage("Ping", 7)
            go:SendMessage("Ping")
            go:SendMessage("Nobody", nil, 1)
        )lua",
         [this] {
             ASSERT_TRUE(SceneObject::Find("Kept"));
             EXPECT_TRUE(SceneObject::Find("Kept")->KeepsOnLoad());
             EXPECT_FALSE(SceneObject::Find("Gone"));
             // The two "Ping" calls arrive and the "Nobody" call leaves no entry. The fatal check
             // protects the indexed reads below.
             ASSERT_EQ(Receiver::received.size(), 2u);
             EXPECT_EQ(Receiver::received[0].Get<std::int32_t>(), 7);
             EXPECT_TRUE(Receiver::received[1].IsNull());
             // The script passed 1 as third argument of the "Nobody" call, which permits a missing
             // receiver; without that argument the same call is logged as an error.
             EXPECT_TRUE(log.Errors().empty()) << "a message without receiver may be allowed";
         }},
        // Last: the boot step switches the log off.
        {"boot step through the script", nullptr,
         R"lua(
            assert(RunningEnvironment.isAndroid == false)
            RunningEnvironment.Init()
            assert(RunningEnvironment.isAndroid == true and RunningEnvironment.isEditor == false)
            assert(TemporaryPrefs.GetInt(KeyDefines.AOTCodeVer, 0) == 2)
        )lua",
         [] { EXPECT_TRUE(RunningEnvironment::isAndroid); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A case given nullptr holds an empty std::function, and calling one would throw, so both
        // hooks are tested first.
        if (c.arrange) {
            c.arrange();
        }
        Run(c.script, c.name);
        if (c.verify) {
            // A fatal assertion inside `verify` returns from that lambda alone, so the loop still
            // goes on to the next case.
            c.verify();
        }
    }
}

// Host errors reach the script with their kind; one the script does not catch reaches the host as
// the same C++ error.
TEST_F(HostTypesRegistrationTest, HostErrorsReachTheScriptWithTheirKind) {
    // Calls written with a colon are wrapped in functions because `fails` needs a callable value,
    // while static methods can be passed with their arguments. The script class is refused because
    // this domain has no component redirections registered; plain host calls accept registered
    // component types only.
    Run(R"lua(
        fails("ArgumentNullError", TemporaryPrefs.GetInt, nil, 0)
        fails("ArgumentNullError", TemporaryPrefs.Set, nil, 1)
        fails("ArgumentNullError", EncryptionMagic.MD5, nil)
        local go = SceneObject.Find("Holder")
        fails("ArgumentError", function() return go:AddComponent(KeyDefines) end)
        fails("ArgumentError", function() return go:GetComponent(class "Test.ScriptType" {}) end)
        fails("ArgumentError", function() go:SendMessage("Ping", 1, 2) end)
        fails("ArgumentNullError", function() go:SendMessage(nil) end)
    )lua",
        "errors");
    // The refused Set carried the integer 1, so this is the table it would have changed.
    EXPECT_TRUE(TemporaryPrefs::prefsInt->IsEmpty()) << "a refused key changes nothing";
    // The one component is the Receiver that the scene itself put on "Holder".
    EXPECT_EQ(Holder()->Components().size(), 1u) << "a refused type adds nothing";

    // Run would catch the error and report it as a failure, so this part drives a domain of its
    // own to let the error through.
    auto domain = vm::Domain::Create();
    EXPECT_THROW(domain->RunSource("(import 'TemporaryPrefs').GetInt(nil, 0)", "uncaught"),
                 lang::ArgumentNullError);
    domain->Close();
}

// Guards the routine calls from a script: a host iterator runs as a routine, the waits it yields hold
// it for their time on their own clock (the scaled one frozen here), and stopping ends routines at once.
TEST_F(HostTypesRegistrationTest, ScriptRoutinesWaitForTheirYieldsAndStop) {
    // The checks below address the iterators by index, so the list must start empty.
    Steps::made.clear();
    // The script makes five iterators, in this order: the scaled wait, the real-time wait, the one
    // stopped singly, and the two ended by StopAllRoutines. StartRoutine takes the first step at
    // once, so each has already moved once when the script ends. The routines belong to the
    // player's components and keep running after the domain is closed.
    Run(R"lua(
        local WaitForSeconds = import "Engine.WaitForSeconds"
        local WaitForSecondsRealtime = import "Engine.WaitForSecondsRealtime"
        local Steps = import "Test.Steps"
        local probe = SceneObject.Create("Runner"):AddComponent(Probe)
        local scaled = probe:StartRoutine(Steps.Of(WaitForSeconds(0.25), nil))
        local real = probe:StartRoutine(Steps.Of(WaitForSecondsRealtime(0.25), nil))
        assert(not scaled.IsDone and not real.IsDone)
        local stopped = probe:StartRoutine(Steps.Of(nil, nil))
        probe:StopRoutine(stopped)
        assert(stopped.IsDone and not scaled.IsDone)
        local other = SceneObject.Create("Other"):AddComponent(Probe)
        local a = other:StartRoutine(Steps.Of(WaitForSeconds(10), nil))
        local b = other:StartRoutine(Steps.Of(nil, nil))
        other:StopAllRoutines()
        assert(a.IsDone and b.IsDone)
        fails("ArgumentNullError", function() probe:StartRoutine(nil) end)
        fails("ArgumentError", function() probe:StartRoutine(SceneObject.Find("Holder")) end)
    )lua",
        "routines");
    ASSERT_EQ(Steps::made.size(), 5u);
    // Frozen after the routines have started: the scaled wait of 0.25 s can no longer elapse,
    // while the real-time wait goes on.
    engine::Time::SetTimeScale(0.0f);
    // Each row adds its frames to those before it, so the checks fall after 0, 1, 3, 4 and 9
    // frames. With 0.1 s frames the real wait of 0.25 s is over at the third, giving move 2; that
    // yields nil, so the next frame makes move 3, which ends the iterator. Five more frames leave
    // the count at 3, since a finished routine is not stepped again.
    const struct {
        int frames;
        int scaledMoves;
        int realMoves;
    } timeline[] = {{0, 1, 1}, {1, 1, 1}, {2, 1, 2}, {1, 1, 3}, {5, 1, 3}};
    for (const auto& t : timeline) {
        player.RunFrames(t.frames);
        SCOPED_TRACE("frame " + std::to_string(engine::Time::FrameCount()));
        EXPECT_EQ(Steps::made[0]->moves, t.scaledMoves);
        EXPECT_EQ(Steps::made[1]->moves, t.realMoves);
    }
    // Entries 2 to 4 were stopped inside the script, after the step made at their start and before
    // any frame could give them a second.
    for (std::size_t stopped = 2; stopped < 5; ++stopped) {
        EXPECT_EQ(Steps::made[stopped]->moves, 1) << "a stopped routine is not resumed";
    }
    EXPECT_TRUE(failures.empty());
    // Drops the static references, so the iterators and the wait objects they hold do not live on
    // into later tests.
    Steps::made.clear();
}

// Guards where a script's asynchronous method fails: on the main thread, through the frame's posted
// callbacks to the engine's error log and failure observer, not at the call.
TEST_F(HostTypesRegistrationTest, AsynchronousMethodFailureReachesTheEngine) {
    // Run turns an error that leaves the script into a test failure, so this line also checks that
    // SetException itself does not raise.
    Run(R"lua(import("Tasks.AsyncVoidMethodBuilder").Create():SetException("boom"))lua", "failing method");
    EXPECT_TRUE(failures.empty()) << "reported in the frame, not inside the call";
    // One frame is enough for the posted callback to run and hand the error to the engine.
    player.RunFrames(1);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].message, "boom");
    // The same failure goes to both places, once each: the observer that fills `failures` and the
    // error log.
    EXPECT_EQ(log.Errors().size(), 1u);
}

// A message that no component takes is reported unless the script allows it.
TEST_F(HostTypesRegistrationTest, MessageWithoutReceiverIsReportedByDefault) {
    // The report is a log entry and not a script error; a raised error would already have failed
    // the test inside Run.
    Run(R"lua(SceneObject.Find("Holder"):SendMessage("Nobody"))lua", "unreceived");
    EXPECT_FALSE(log.Errors().empty());
}

// Host code that lists SceneObject's methods sees the component calls as generic with one parameter.
TEST_F(HostTypesRegistrationTest, SceneObjectListsGenericComponentCalls) {
    const vm::HostClass* cls = vm::HostReflection::Global().Find("Engine.SceneObject");
    ASSERT_NE(cls, nullptr);
    // The generic count is part of the contract: ScriptComponentTest picks these two methods by
    // name and a count of 1. The static flag matches how scripts call them, Create and Find on the
    // class and the others on an object.
    const struct {
        const char* name;
        int genericCount;
        bool isStatic;
    } expected[] = {
        {"AddComponent", 1, false}, {"GetComponent", 1, false}, {"Create", 0, true},
        {"Find", 0, true},          {"Destroy", 0, false},      {"SendMessage", 0, false},
    };
    for (const auto& e : expected) {
        // A name may be listed more than once, and each entry under it must match the row. The
        // count then catches a name that is absent, for which the inner checks would not run at
        // all.
        int seen = 0;
        for (const vm::HostMethodInfo& m : cls->Methods()) {
            if (m.name == e.name) {
                ++seen;
                EXPECT_EQ(m.genericParameterCount, e.genericCount) << e.name;
                EXPECT_EQ(m.isStatic, e.isStatic) << e.name;
            }
        }
        EXPECT_GT(seen, 0) << e.name;
    }
    const vm::HostClass* singleton = vm::HostReflection::Global().Find("LifecycleSingleton");
    ASSERT_NE(singleton, nullptr);
    // The base is stored by name, and it must be the component class for the singleton to count as
    // a component in scripts.
    EXPECT_EQ(singleton->BaseName(), "Engine.Component");
}

// Registering twice neither raises nor replaces a factory.
TEST_F(HostTypesRegistrationTest, RepeatedRegistrationKeepsTheFirst) {
    // SetUp has already registered the types, so a factory exists here; its address is kept to
    // compare with later lookups.
    const ComponentFactory* before = FindComponentFactory(typeid(LifecycleSingleton));
    ASSERT_NE(before, nullptr);
    EXPECT_NO_THROW(RegisterHostTypes());
    // Offers an empty factory for a type that already has one. An equal address alone would not
    // show an entry overwritten in place, so the test also checks that `add` is still set.
    RegisterComponentFactory(typeid(LifecycleSingleton), {nullptr, nullptr});
    EXPECT_EQ(FindComponentFactory(typeid(LifecycleSingleton)), before);
    EXPECT_NE(before->add, nullptr);
    // Receiver is added from C++ and was given no factory, so the lookup answers null for it and
    // does not raise.
    EXPECT_EQ(FindComponentFactory(typeid(Receiver)), nullptr);
}

}  // namespace
}  // namespace gh::host
