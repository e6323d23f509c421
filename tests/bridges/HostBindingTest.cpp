// The bound host members, in domains made by VmInitializer (all six registrations in their order) over
// fixtures/bindings.lua: each own group's members called from scripts, the precedence of earlier
// redirections, records crossing by value, members left to reflection, and bad arguments.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bridges/CallbackBridge.hpp"
#include "bridges/GameAdapters.hpp"
#include "bridges/HostBindingRegister.hpp"
#include "host/VmInitializer.hpp"
#include "host/shared/AppGlobal.hpp"
#include "host/shared/LifecycleSingleton.hpp"
#include "platform/json/JsonMapper.hpp"
#include "platform/lang/Error.hpp"
#include "platform/vm/Domain.hpp"
#include "platform/vm/HostReflection.hpp"
#include "services/AppProtoPool.hpp"
#include "tests/bridges/Fixtures.hpp"
#include "tests/support/EngineFixture.hpp"
#include "tests/support/SignedImage.hpp"

namespace gh::bridges::test {
namespace {

using engine::SceneObject;
using lang::Ref;
using lang::Text;
using lang::Value;

// Lua text put in front of each script the tests run, so its locals are fresh in every chunk and
// go is looked up again in the scene each time. WORDS is a packed word list: a little-endian
// four-byte count of 2, then each word behind a one-byte length, so 4 + (1 + 7) + (1 + 4) = 17
// bytes for "badword" and "spam".
constexpr const char* kPrelude = R"(
    local APIHelper, AppDefines, AppGlobal = import "APIHelper", import "AppDefines", import "AppGlobal"
    local AppProtoPool, Bridge, Record = import "AppProtoPool", import "CallbackBridge", import "CallbackBridgeStruct"
    local GameEntryConfig, VmHelper = import "GameEntryConfig", import "VmHelper"
    local LifecycleSingleton, NativeExtensions = import "LifecycleSingleton", import "NativeExtensions"
    local Words, Prefs, MemoryStream = import "SensitiveWordsNative", import "TemporaryPrefs", import "IO.MemoryStream"
    local Adaptors = import "Collections.List<GameAdapters.StepperAdapter.Adaptor>"
    local JsonMapper, SceneObject = import "Json.JsonMapper", import "Engine.SceneObject"
    local Steps, Keeper, Hero, Glow = import "Game.Steps", import "Game.Keeper", import "Game.Hero", import "Game.Glow"
    local Source = import "Test.StepperSource"
    local WORDS = string.pack("<i4s1s1", 2, "badword", "spam")
    local go = SceneObject.Find("Holder")
)";

// The result of `body` (with the prelude) in `d` as text: a text result as it is, nil as "nil", a host
// error as "error <kind>".
std::string RunIn(vm::Domain& d, const std::string& body) {
    // Only lang::Error becomes text; any other exception leaves the function and fails the test. A
    // script that wrongly succeeds where an error is expected therefore shows up as a plain text
    // mismatch.
    try {
        const Value v = d.RunSource(kPrelude + body, "probe");
        // The script has to return text or nothing, which is why the bodies wrap booleans and
        // numbers in tostring or a concatenation. A null result and the text "nil" look the same
        // here.
        return v.IsNull() ? "nil" : v.Get<Text>().Str();
    } catch (const lang::Error& e) {
        // Only the kind is kept, not the message, so expectations stay independent of wording; the
        // last test compares messages itself.
        return std::string("error ") + e.KindName();
    }
}

// Test.StepperSource: hands scripts an action over stepper wrappers, which notes the script object of the
// wrapper it gets in `heard`.
struct StepperSource : lang::Object {
    // Points at the running fixture's heard string. It is static because Action is, and the
    // delegate reads it when invoked rather than when made, so an action may only be invoked
    // between SetUp, which sets it, and TearDown, which clears it.
    static inline std::string* heard = nullptr;
    static lang::Delegate<void(Ref<StepperAdapter::Adaptor>)> Action() {
        // A null wrapper is a legal argument and is noted as "adaptor null"; for a real one the
        // script type's full name is noted, such as "adaptor Game.Steps", which shows that the
        // wrapper leads back to the script object.
        return [](const Ref<StepperAdapter::Adaptor>& a) {
            *heard += "adaptor " + (a ? a->ILInstance()->Type()->FullName() : std::string("null"));
        };
    }
    static void Register() {
        // The reflection table is shared by the whole process while SetUp runs for each test, so
        // the class is registered on the first call only.
        static std::once_flag once;
        std::call_once(once, [] {
            vm::HostReflection::Global()
                .Register<StepperSource>("Test.StepperSource")
                .Method("Action", &StepperSource::Action);
        });
    }
};

// A player with one scene object "Holder" and a domain over the fixture from VmInitializer; host handlers
// filed under "bound.text" and "bound.record" note what they receive.
class HostBindingTest : public engine::testkit::EngineFixture {
  protected:
    // The order matters. The host class has to exist before a script imports it, the scene has to
    // be added before the player starts so that the prelude finds "Holder", and the domain is read
    // from init only after Initialize has made it.
    void SetUp() override {
        StepperSource::Register();
        StepperSource::heard = &heard;
        AddScene(0, "Main", [] { SceneObject::Create("Holder"); });
        StartPlayer();
        const lang::Bytes chunk = CompiledFixture("bindings.lua", "Bindings.dll");
        init.Initialize(
            lang::Bytes(app::hostpack::MakeSignedImage(chunk.Span(), &testkit::BuildSigningKey())),
            Text("Game"));
        domain = init.Domain();
        // The bridge instance outlives the fixture, and both handlers capture this, so each
        // registration here needs its matching Unregister in TearDown.
        CallbackBridge::Ins->Register(Text("bound.text"), text);
        CallbackBridge::Ins->Register(Text("bound.record"), record);
    }
    void TearDown() override {
        // The same delegate members that were registered are passed again, because that is how the
        // bridge finds which handler to drop.
        CallbackBridge::Ins->Unregister(Text("bound.text"), text);
        CallbackBridge::Ins->Unregister(Text("bound.record"), record);
        // Scripts may have stored a component of this test's scene in the static; clearing it
        // keeps the next test from starting with a component of a player that is gone. The group
        // cases also count on it being null at the start.
        host::LifecycleSingleton::Ins = nullptr;
        // Still null if SetUp threw before Initialize finished, since googletest runs TearDown in
        // that case too.
        if (domain) {
            // Depth must be read before Close, while the domain's stack still exists; a nonzero
            // value means some handler pushed or popped too much.
            EXPECT_EQ(domain->StackDepth(), 0) << "Lua stack left unbalanced";
            domain->Close();  // the stepper wrappers in the scripts' lists hold the domain
        }
        init.Dispose();
        StepperSource::heard = nullptr;
    }
    // The script's result, then what the host handlers heard meanwhile.
    std::string Run(const std::string& body) {
        // The script has to finish before heard is read, since the handlers fill it during the
        // call. An error result gets the same suffix, so a case expecting a bare "error
        // ArgumentError" also proves that no handler noted a call.
        std::string result = RunIn(*domain, body);
        if (!heard.empty()) {
            result += " heard " + heard;
            // Without this the notes would carry over into the next script's result, as many
            // scripts share one fixture.
            heard.clear();
        }
        return result;
    }

    host::VmInitializer init;
    Ref<vm::Domain> domain;
    std::string heard;
    // Kept as a member so that TearDown can hand over the very delegate that was registered. Notes
    // are appended without a separator, so two calls in one script would run together.
    CallbackBridge::TextAction text = [this](const Text& t) { heard += "text " + t.Str(); };
    // Notes the record, then changes its own copy.
    CallbackBridge::RecordAction record = [this](CallbackBridgeStruct r) {
        // std::to_string writes six decimals, and the first three characters keep one of them: 1.5
        // gives "1.500000" and then "1.5". This holds for values from 0 up to but not including
        // 10.
        heard += "record " + std::to_string(r.floatValue).substr(0, 3) + "/" +
                 (r.stringValue.IsNull() ? "nil" : r.stringValue.Str());
        // The record came by value, so this must not be visible to the script; a case that reads
        // stringValue after the call still expects its own text.
        r.stringValue = Text("host");
    };
};

// A Lua body to run behind the prelude and the exact text Run should give for it, including any "
// heard ..." part.
struct Case {
    const char* script;
    const char* expected;
};
// The group's name serves only the failure message; it has no part in choosing what runs.
struct GroupCases {
    const char* group;
    std::vector<Case> cases;
};

// Guards every own group's direct paths: each member called from a script gives what the member does.
TEST_F(HostBindingTest, EachOwnGroupServesItsMembersToScripts) {
    // The AppGlobal cases overwrite these process-wide statics with 12 and 34, so the values are
    // saved here and put back after the loop.
    const std::int32_t internalVer = host::AppGlobal::internalVer, externalVer = host::AppGlobal::externalVer;
    // All cases share one domain and run top to bottom, so their order counts: OnStartRestartCall
    // must first fail while LifecycleSingleton.Ins is null, before the next case sets it. Some
    // results need tracing. In the 'bound.a' case the first Excute raises n to 1 and the one after
    // Unregister leaves it, which works only if the same Lua function is recognized twice. In the
    // second list case RemoveAt(0) takes out s, so Remove(s) is false with one entry left, and
    // Clear then gives 0: "1 false 0".
    const std::vector<GroupCases> groups = {
        {"APIHelper",
         {{"local ms = MemoryStream(); APIHelper.WriteMemoryStream(ms, bytes.new('abc')); return "
           "tostring(ms.Length)",
           "3"},
          {"local ms = MemoryStream(); APIHelper.WriteMemoryStream(ms, bytes.new('abc')); "
           "APIHelper.ClearMemoryStream(ms); return tostring(ms.Length)",
           "0"},
          {"APIHelper.BeginSample('tag'); APIHelper.EndSample(); return 'sampled'", "sampled"},
          {"APIHelper.ClearMemoryStream(nil)", "error NullReferenceError"}}},
        {"AppDefines.ProtoPoolEnabled",
         {{"AppDefines.ProtoPoolEnabled = false; local off = AppDefines.ProtoPoolEnabled; "
           "AppDefines.ProtoPoolEnabled = true; return tostring(off) .. ' ' .. "
           "tostring(AppDefines.ProtoPoolEnabled)",
           "false true"}}},
        {"AppGlobal",
         {{"AppGlobal.internalVer = 12; AppGlobal.externalVer = 34; "
           "return AppGlobal.internalVer .. '.' .. AppGlobal.externalVer",
           "12.34"},
          {"AppGlobal.OnStartRestartCall()", "error NullReferenceError"},
          {"LifecycleSingleton.Ins = go:AddComponent(LifecycleSingleton); AppGlobal.OnStartRestartCall(); "
           "AppGlobal.OnStartNextCall(GameEntryConfig()); return 'asked'",
           "asked"}}},
        {"AppProtoPool.Put",
         {{"AppProtoPool.Put(Hero()); return AppProtoPool.Get('Game.Hero').name", "hero"},
          {"AppProtoPool.Put(nil)", "error NullReferenceError"}}},
        {"CallbackBridge",
         {{"local n = 0; local f = function() n = n + 1 end; Bridge.Ins:Register('bound.a', f); "
           "Bridge.Ins:Excute('bound.a'); Bridge.Ins:Unregister('bound.a', f); Bridge.Ins:Excute('bound.a'); "
           "return tostring(n)",
           "1"},
          {"Bridge.Ins:Excute('bound.text', 'hi'); return 'fired'", "fired heard text hi"},
          {"local r = Record(); r.stringValue = 'rec'; r.floatValue = 1.5; Bridge.Ins:Excute('bound.record', "
           "r); "
           "return r.stringValue",
           "rec heard record 1.5/rec"},
          {"return tostring(rawequal(Bridge.Ins, Bridge.Ins))", "true"},
          {"Bridge.Ins = nil", "error InvalidOperationError"}}},
        {"CallbackBridgeStruct",
         {{"local r = Record(); r.stringValue = 's'; r.floatValue = 2.5; return r.stringValue .. ' ' .. "
           "r.floatValue",
           "s 2.5"},
          {"local k = Keeper(); k.rec = Record(); k.rec.floatValue = 3.5; k.rec.stringValue = 'kept'; "
           "return k.rec.stringValue .. ' ' .. k.rec.floatValue",
           "kept 3.5"},
          {"local t = { Record() }; t[1].stringValue = 'in a table'; return t[1].stringValue", "in a table"},
          {"local r = Record(); r.floatValue = 'x'", "error ArgumentError"}}},
        {"GameEntryConfig",
         {{"local c = GameEntryConfig(); c.name = 'n'; c.ns = 'x'; c.decryptionKey = 'k'; "
           "c.decryptionSalt = bytes.new('salt'); return c.name .. c.ns .. c.decryptionKey .. "
           "#c.decryptionSalt",
           "nxk4"},
          {"return tostring(GameEntryConfig().name)", "nil"}}},
        {"VmHelper",
         {{"local l = VmHelper.Ins:GetSubTypes('Base', true); "
           "return l.Count .. ' ' .. tostring(l[0] == import 'Game.Left') .. ' ' .. tostring(l[1] == import "
           "'Game.Right')",
           "2 true true"},
          {"return tostring(VmHelper.Ins:GetSubTypes('Game.Hero', false).Count)", "0"},
          {"VmHelper.Ins:GetSubTypes('Base', false)", "error KeyNotFoundError"},
          {"VmHelper.Ins:Prewarm('Game.Hero', true); return 'prewarmed'", "prewarmed"},
          {"local h = VmHelper.Ins; VmHelper.Ins = nil; local gone = VmHelper.Ins == nil; VmHelper.Ins = h; "
           "return tostring(gone) .. ' ' .. tostring(VmHelper.Ins == h)",
           "true true"}}},
        {"LifecycleSingleton.Ins",
         {{"local c = go:AddComponent(LifecycleSingleton); LifecycleSingleton.Ins = c; "
           "local same = LifecycleSingleton.Ins == c; LifecycleSingleton.Ins = nil; "
           "return tostring(same) .. ' ' .. tostring(LifecycleSingleton.Ins)",
           "true nil"}}},
        {"NativeExtensions.CustomStartsWith",
         {{"return tostring(NativeExtensions.CustomStartsWith('abc', 'ab')) .. ' ' .. "
           "tostring(NativeExtensions.CustomStartsWith('abc', 'b'))",
           "true false"}}},
        {"SensitiveWordsNative",
         {{"local f = Words(); f:SetWords(bytes.new(WORDS)); "
           "return tostring(f:ContainsSensitiveWords('Say BADWORD')) .. ' ' .. "
           "tostring(f:ContainsSensitiveWords('hello'))",
           "true false"},
          {"Words():ContainsSensitiveWords('x')", "error InvalidOperationError"}}},
        {"TemporaryPrefs",
         {{"Prefs.Set('bound.i', 5); Prefs.Set('bound.b', true); Prefs.Set('bound.s', 'v'); "
           "return Prefs.GetInt('bound.i', 0) .. tostring(Prefs.GetBoolean('bound.b', false)) .. "
           "Prefs.GetString('bound.s', 'd')",
           "5truev"},
          {"return Prefs.GetInt('bound.none', 7) .. tostring(Prefs.GetObject('bound.none', nil))", "7nil"},
          {"Prefs.Set('bound.o', Hero()); local had = Prefs.GetObject('bound.o', nil) ~= nil; "
           "Prefs.DeleteKeyObject('bound.o'); return tostring(had) .. ' ' .. "
           "tostring(Prefs.GetObject('bound.o', nil))",
           "true nil"}}},
        {"list of StepperAdapter.Adaptor",
         {{"local l, s = Adaptors(), Steps(); l:Add(s); "
           "return l.Count .. ' ' .. tostring(l[0] == s) .. ' ' .. tostring(l:Contains(s))",
           "1 true true"},
          {"local l, s = Adaptors(4), Steps(); l:Add(s); l:Add(Steps()); l:RemoveAt(0); local removed = "
           "l:Remove(s); "
           "local n = l.Count; l:Clear(); return n .. ' ' .. tostring(removed) .. ' ' .. l.Count",
           "1 false 0"},
          {"Adaptors():RemoveAt(0)", "error IndexOutOfRangeError"}}},
        {"action taking a StepperAdapter.Adaptor",
         {{"Source.Action()(Steps()); return 'called'", "called heard adaptor Game.Steps"},
          {"local act = Source.Action(); act:Invoke(nil); return 'invoked'", "invoked heard adaptor null"},
          {"local l = Adaptors(); l:Add(Steps()); Source.Action()(l[0]); return 'from the list'",
           "from the list heard adaptor Game.Steps"},
          {"Source.Action()(Hero())", "error ArgumentError"}}},
    };
    // EXPECT rather than ASSERT lets the remaining cases run after a mismatch, and the restoring
    // steps below are still reached.
    for (const GroupCases& g : groups) {
        for (const Case& c : g.cases) {
            EXPECT_EQ(Run(c.script), c.expected) << g.group << ": " << c.script;
        }
    }
    // The Prewarm script returns its own fixed text, which it would do even if the call had no
    // effect, so the domain itself is asked.
    EXPECT_TRUE(domain->IsPrepared("Game.Hero")) << "Prewarm reached the domain";
    host::AppGlobal::internalVer = internalVer;
    host::AppGlobal::externalVer = externalVer;
    services::AppProtoPool::Clear();  // the pool's script object holds the domain
}

// Guards the asynchronous word list: the bound SetWordsAsync installs it on a worker and calls the
// script's function in a later frame.
TEST_F(HostBindingTest, SetWordsAsyncCallsBackInALaterFrame) {
    // Filter and Done are globals on purpose: each Run is a separate chunk, and locals would be
    // lost before the later frames look at them. The "false" shows that the callback does not run
    // inside the SetWordsAsync call.
    EXPECT_EQ(Run("Filter, Done = Words(), false; Filter:SetWordsAsync(bytes.new(WORDS), function() Done = "
                  "true end); "
                  "return tostring(Done)"),
              "false");
    std::string state;
    // Stops as soon as the callback has run, and gives up after 400 frames, which is at least two
    // seconds with the sleep below.
    for (int frame = 0; frame < 400 && state != "true true"; ++frame) {
        player.RunFrames(1);
        // The "and" keeps the filter from being queried until Done is true, because a filter
        // without words raises InvalidOperationError. The state is "false false" while waiting and
        // becomes "true true" afterwards, since "no spam" contains a listed word.
        state = Run(
            "return tostring(Done) .. ' ' .. tostring(Done and Filter:ContainsSensitiveWords('no spam'))");
        // Frames alone could all pass before the worker gets anywhere; the pause gives it real
        // time to finish.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(state, "true true");
}

// Guards precedence: the JSON mapper's decode and the component lookups, redirected before the bindings,
// keep their handlers (the bindings' reflected handlers cannot decode or add script types); registered
// the other way round, the binding takes the method.
TEST_F(HostBindingTest, EarlierRedirectionsKeepTheirMethods) {
    // The first two cases need the earlier handlers, as Hero and Glow are script types; the third
    // sends a host component through the same lookup. The first script is used again below with
    // the order reversed.
    const Case cases[] = {
        {"return JsonMapper.Decode(Hero, '{\"name\":\"ann\"}').name", "ann"},
        {"local g = go:AddComponent(Glow); return tostring(go:GetComponent(Glow) == g)", "true"},
        {"local c = go:AddComponent(LifecycleSingleton); return tostring(go:GetComponent(LifecycleSingleton) "
         "== c)",
         "true"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Run(c.script), c.expected) << c.script;
    }
    // Built by hand instead of through VmInitializer, because the order of registrations is what
    // changes here.
    Ref<vm::Domain> late = vm::Domain::Create();
    late->LoadChunk(CompiledFixture("bindings.lua", "Bindings.dll"), "Bindings.dll");
    // The first redirection of a method stays and later ones are refused. With the bindings ahead
    // of the JSON mapper, Decode goes to the reflected handler, which cannot take a script type
    // and raises ArgumentError.
    HostBindingRegister().Register(late);
    json::RegisterRedirections(late);
    EXPECT_EQ(RunIn(*late, cases[0].script), "error ArgumentError") << "the binding came first";
}

// Guards records held by value: each side gets a copy (its changes stay its own), and nil where a record
// is declared arrives as the defaults.
TEST_F(HostBindingTest, RecordsCrossAsCopiesAndNilAsTheDefaults) {
    // The float was never set, so it is noted as "0.0". The handler then writes "host" into its
    // record, yet the script still reads "mine".
    EXPECT_EQ(Run("local r = Record(); r.stringValue = 'mine'; Bridge.Ins:Excute('bound.record', r); "
                  "return r.stringValue"),
              "mine heard record 0.0/mine");
    // GetObject must give a record and not null, with both fields at their defaults, so host code
    // reading a declared record need not handle nil.
    const auto empty = domain->Invoke("Game.Probe", "Empty", {}, {}).GetObject<CallbackBridgeStruct>();
    ASSERT_TRUE(empty) << "nil where a record is declared arrives as the defaults";
    EXPECT_EQ(empty->floatValue, 0.0f);
    EXPECT_TRUE(empty->stringValue.IsNull());
    auto given = std::make_shared<CallbackBridgeStruct>();
    given->floatValue = 0.5f;
    given->stringValue = Text("given");
    std::vector<Value> one = {Value(given)};
    EXPECT_EQ(domain->Invoke("Game.Probe", "Describe", {}, one), Value("0.5/given"));
    // The result has the script's text but still the 0.5 from given, so it was made from a copy of
    // the argument and not from a fresh record.
    const auto marked = domain->Invoke("Game.Probe", "Mark", {}, one).GetObject<CallbackBridgeStruct>();
    ASSERT_TRUE(marked);
    EXPECT_EQ(marked->stringValue, Text("script"));
    EXPECT_EQ(marked->floatValue, 0.5f);
    // Compares the pointers, not the fields: the host gets back a different object from the one it
    // passed in.
    EXPECT_NE(marked, given);
    EXPECT_EQ(given->stringValue, Text("given")) << "the script changed its own copy";
    // The opposite of crossing the boundary: reading k.rec inside a script makes no copy, so a
    // change through a is seen through k.rec.
    EXPECT_EQ(Run("local k = Keeper(); k.rec = Record(); local a = k.rec; a.stringValue = 'shared'; "
                  "return k.rec.stringValue"),
              "shared")
        << "inside a script a record is one value";
}

// Guards the boundary of the table: bound methods refuse a later redirection, the members left out accept
// one, and scripts still reach those through reflection.
TEST_F(HostBindingTest, MembersNotBoundStayReflected) {
    // bound says whether the method already has a handler in the fixture's domain, whichever of
    // the registrations put it there.
    struct Member {
        const char* cls;
        const char* method;
        bool bound;
    };
    const Member members[] = {
        {"TemporaryPrefs", "GetInt", true},
        {"NativeExtensions", "CustomStartsWith", true},
        {"ProtoBuf.Serializer", "Deserialize", true},
        {"TemporaryPrefs", "DeleteKeyInt", false},
        {"NativeExtensions", "CustomEndsWith", false},
        {"AppProtoPool", "Clear", false},
        {"MathUtils", "Subtract", false},
    };
    const Case reflected[] = {
        {"Prefs.Set('bound.gone', 1); Prefs.DeleteKeyInt('bound.gone'); return "
         "tostring(Prefs.GetInt('bound.gone', 2))",
         "2"},
        {"return tostring(NativeExtensions.CustomEndsWith('abc', 'bc'))", "true"},
        {"return tostring(import('MathUtils').Subtract(5, 3))", "2"},
    };
    // These have to run before the loop below, which puts a handler that does nothing on the
    // members accepting one; afterwards the scripts would no longer reach the real methods.
    for (const Case& c : reflected) {
        EXPECT_EQ(Run(c.script), c.expected) << c.script;
    }
    for (const Member& m : members) {
        const vm::HostClass* cls = vm::HostReflection::Global().Find(m.cls);
        ASSERT_TRUE(cls) << m.cls;
        // A name can stand for several overloads, and each is a method of its own for redirection,
        // so every match is tried.
        for (const vm::HostMethodInfo& info : cls->Methods()) {
            if (info.name == m.method) {
                // The handler only returns the stack top it was given and is not called in this
                // test; what matters is the returned flag, true if the domain accepted the
                // redirection.
                const bool kept = domain->RegisterRedirection(
                    &info, [](vm::Interpreter&, int top, auto&, const vm::Method&, bool) { return top; });
                EXPECT_EQ(kept, !m.bound) << m.cls << "." << m.method;
            }
        }
    }
}

// Guards bad input on bound members: the same ArgumentError as a domain without bindings, and no call.
TEST_F(HostBindingTest, BoundMembersRefuseBadArgumentsAsReflectionDoes) {
    // This domain only loads the chunk and gets none of the registrations, so its calls go through
    // plain reflection and supply the messages to compare with.
    Ref<vm::Domain> reflected = vm::Domain::Create();
    reflected->LoadChunk(CompiledFixture("bindings.lua", "Bindings.dll"), "Bindings.dll");
    // Covers the ways a call can be wrong: an argument of the wrong type, too few, too many, a bad
    // value for a static or an instance field, and the same for a constructor and a delegate.
    const char* cases[] = {
        "Prefs.GetInt(1, 2)",
        "NativeExtensions.CustomStartsWith('a')",
        "GameEntryConfig(1)",
        "AppGlobal.internalVer = 'x'",
        "VmHelper.Ins:Prewarm(1, true)",
        "Bridge.Ins:Excute('bound.text', 'a', 'b')",
        "local c = GameEntryConfig(); c.name = 3",
        "Source.Action()('x')",
        "Source.Action()(Steps(), 1)",
    };
    const std::int32_t internalVer = host::AppGlobal::internalVer;
    // RunIn would drop the message, and here the full text has to agree between the two domains.
    auto messageOf = [](vm::Domain& d, const char* script) {
        try {
            d.RunSource(std::string(kPrelude) + script, "probe");
        } catch (const lang::Error& e) {
            return std::string(e.KindName()) + ": " + e.what();
        }
        return std::string("no error");
    };
    for (const char* c : cases) {
        const std::string bound = messageOf(*domain, c);
        // A search limited to position 0 tests for the prefix. Without this check, two domains
        // that both accepted the bad call would compare equal as "no error".
        EXPECT_EQ(bound.rfind("ArgumentError: ", 0), 0u) << c << ": " << bound;
        EXPECT_EQ(bound, messageOf(*reflected, c)) << c;
    }
    // The scripts above did not go through Run, so nothing has cleared heard, and one check covers
    // all cases in both domains.
    EXPECT_EQ(heard, "") << "no handler was called";
    // The refused assignment of 'x' must leave the static as it was, not just raise the error.
    EXPECT_EQ(host::AppGlobal::internalVer, internalVer);
}

}  // namespace
}  // namespace gh::bridges::test
