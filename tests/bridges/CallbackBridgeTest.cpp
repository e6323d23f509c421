// The named-callback registry: its table semantics driven from C++ with recording handlers, and scripts
// (fixtures/callbacks.lua) filing functions and firing through CallbackBridge.Ins, across a disposed
// initializer too.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bridges/BridgesRegistration.hpp"
#include "bridges/CallbackBridge.hpp"
#include "host/VmInitializer.hpp"
#include "platform/lang/Error.hpp"
#include "platform/vm/Domain.hpp"
#include "platform/vm/ScriptObject.hpp"
#include "tests/bridges/Fixtures.hpp"
#include "tests/support/SignedImage.hpp"

namespace gh::bridges::test {
namespace {

using lang::Ref;
using lang::Text;
using lang::Value;
using Action = CallbackBridge::Action;
using TextAction = CallbackBridge::TextAction;
using ObjectAction = CallbackBridge::ObjectAction;
using RecordAction = CallbackBridge::RecordAction;

// One recording helper: handlers that note a tag (and what they received) in call order.
struct Heard {
    std::vector<std::string> notes;

    Action Note(std::string tag) {
        return [this, tag] { notes.push_back(tag); };
    }
    TextAction NoteText(std::string tag) {
        return [this, tag](const Text& t) { notes.push_back(tag + ":" + (t.IsNull() ? "null" : t.Str())); };
    }
    ObjectAction NoteObject(std::string tag) {
        return [this, tag](const lang::ObjectRef& o) {
            notes.push_back(tag + ":" +
                            (std::dynamic_pointer_cast<vm::ScriptObject>(o) ? "script" : "other"));
        };
    }
    // Notes the record's int and text, then changes its own copy.
    RecordAction NoteRecord(std::string tag) {
        return [this, tag](CallbackBridgeStruct r) {
            notes.push_back(tag + ":" + std::to_string(r.intValue) +
                            (r.stringValue.IsNull() ? "" : "/" + r.stringValue.Str()));
            r.intValue = 7;
            r.stringValue = Text("changed");
        };
    }
    std::string Take() {
        std::string all;
        for (const std::string& n : notes) {
            all += (all.empty() ? "" : " ") + n;
        }
        notes.clear();
        return all;
    }
};

CallbackBridgeStruct RecordOf(std::int32_t n, const char* text = nullptr) {
    CallbackBridgeStruct r;
    r.intValue = n;
    r.stringValue = Text(text);
    return r;
}

class CallbackBridgeTest : public ::testing::Test {
  protected:
    CallbackBridge bridge;
    Heard heard;
    Action h1 = heard.Note("h1");
    Action h2 = heard.Note("h2");
    Action h3 = heard.Note("h3");
};

// Guards registration order and removal: a handler filed again moves to the end, removal takes the last
// occurrence or the last unbroken run (not the first), leaves the list as it was for an absent, broken
// or null action, and a null handler makes an entry that firing passes over.
TEST_F(CallbackBridgeTest, FilingAndRemovalFollowTheListRules) {
    struct Case {
        const char* what;
        std::vector<Action> filed;
        Action removed;
        const char* fired;
    };
    const Action later = heard.Note("later");
    const std::vector<Case> cases = {
        {"filed again moves to the end", {h1, h2, h1}, nullptr, "h2 h1"},
        {"a filed run moves as a whole", {h1, h2, h3, h1 + h2}, nullptr, "h3 h1 h2"},
        {"one of two", {h1, h2}, h1, "h2"},
        {"the last occurrence", {h1 + h2 + h1}, h1, "h1 h2"},
        {"the last unbroken run", {h1 + h2 + h3 + h1 + h2}, h1 + h2, "h1 h2 h3"},
        {"a broken run stays", {h1 + h3 + h2}, h1 + h2, "h1 h3 h2"},
        {"an absent handler", {h1, h2}, h3, "h1 h2"},
        {"a null removal", {h1}, nullptr, "h1"},
        {"the only handler", {h1}, h1, ""},
        {"a null entry fires nothing", {nullptr}, nullptr, ""},
        {"a null entry takes a handler later", {nullptr, h1}, nullptr, "h1"},
        {"removal from a null entry", {nullptr}, h1, ""},
        {"null filed into a list", {h1, nullptr}, nullptr, "h1"},
    };
    for (const Case& c : cases) {
        CallbackBridge b;
        for (const Action& a : c.filed) {
            b.Register(Text("n"), a);
        }
        b.Unregister(Text("n"), c.removed);
        b.Excute(Text("n"));
        EXPECT_EQ(heard.Take(), c.fired) << c.what;
        b.Register(Text("n"), later);
        b.Excute(Text("n"));
        EXPECT_EQ(heard.Take(), std::string(c.fired) + (*c.fired ? " later" : "later"))
            << c.what << ", then one more";
    }
}

// Guards the firing snapshot: a handler that unregisters the others and files a new one does not change
// the firing under way; the next firing sees the change.
TEST_F(CallbackBridgeTest, ChangesDuringAFiringReachOnlyTheNextOne) {
    Action changer = [&] {
        heard.notes.push_back("changer");
        bridge.Unregister(Text("n"), h1);
        bridge.Unregister(Text("n"), h2);
        bridge.Register(Text("n"), h3);
    };
    bridge.Register(Text("n"), changer);
    bridge.Register(Text("n"), h1);
    bridge.Register(Text("n"), h2);
    bridge.Excute(Text("n"));
    EXPECT_EQ(heard.Take(), "changer h1 h2");
    bridge.Excute(Text("n"));
    EXPECT_EQ(heard.Take(), "changer h3");

    Action clearer = [&] { bridge.Clear(); };
    bridge.Register(Text("c"), clearer);
    bridge.Register(Text("c"), h1);
    bridge.Excute(Text("c"));
    EXPECT_EQ(heard.Take(), "h1") << "a firing goes on after its table was emptied";
}

// Guards the failure road: a throwing handler's error reaches the caller as it was thrown, the handlers
// after it are not called, and the list is still there for the next firing.
TEST_F(CallbackBridgeTest, ThrowingHandlerStopsTheRestAndKeepsTheList) {
    struct Boom : std::runtime_error {
        using std::runtime_error::runtime_error;
    };
    TextAction thrower = [](const Text& t) { throw Boom(t.Str()); };
    bridge.Register(Text("n"), heard.NoteText("a"));
    bridge.Register(Text("n"), thrower);
    bridge.Register(Text("n"), heard.NoteText("b"));
    for (int firing = 0; firing < 2; ++firing) {
        try {
            bridge.Excute(Text("n"), Text("x"));
            ADD_FAILURE() << "the handler's error did not reach the caller";
        } catch (const Boom& e) {
            EXPECT_STREQ(e.what(), "x");
        }
        EXPECT_EQ(heard.Take(), "a:x") << "firing " << firing;
    }
}

// Guards the record's copy rule: each handler receives the caller's values, whatever the handler before it
// did to its own copy, and the caller's record is unchanged.
TEST_F(CallbackBridgeTest, RecordHandlersEachChangeOnlyTheirOwnCopy) {
    bridge.Register(Text("n"), heard.NoteRecord("a"));
    bridge.Register(Text("n"), heard.NoteRecord("b"));
    const CallbackBridgeStruct data = RecordOf(1, "s");
    bridge.Excute(Text("n"), data);
    EXPECT_EQ(heard.Take(), "a:1/s b:1/s");
    EXPECT_EQ(data.intValue, 1);
    EXPECT_EQ(data.stringValue, Text("s"));
    const CallbackBridgeStruct blank;
    EXPECT_EQ(blank.intValue, 0);
    EXPECT_EQ(blank.floatValue, 0.0f);
    EXPECT_TRUE(blank.stringValue.IsNull());
    EXPECT_EQ(blank.objectValue, nullptr);
}

// Guards the tables' independence: one name in each kind is four entries; names compare byte by byte with
// case, the empty name is a name, and an unknown name fires and unregisters nothing; Clear empties every
// table but the record one. A new registry shares nothing with Ins.
TEST_F(CallbackBridgeTest, KindsAndNamesAreSeparateEntriesAndClearKeepsRecords) {
    bridge.Register(Text("Name"), heard.Note("none"));
    bridge.Register(Text("name"), heard.Note("lower"));
    bridge.Register(Text(""), heard.Note("empty"));
    bridge.Register(Text("Name"), heard.NoteText("text"));
    bridge.Register(Text("Name"), heard.NoteObject("object"));
    bridge.Register(Text("Name"), heard.NoteRecord("record"));
    auto fireAll = [&](const char* name) {
        bridge.Excute(Text(name));
        bridge.Excute(Text(name), Text("t"));
        bridge.Excute(Text(name), lang::ObjectRef());
        bridge.Excute(Text(name), RecordOf(2));
        return heard.Take();
    };
    EXPECT_EQ(fireAll("Name"), "none text:t object:other record:2");
    EXPECT_EQ(fireAll("name"), "lower");
    EXPECT_EQ(fireAll(""), "empty");
    EXPECT_EQ(fireAll("NAME"), "");
    bridge.Unregister(Text("never"), h1);
    EXPECT_EQ(fireAll("never"), "");

    CallbackBridge::Ins->Register(Text("Name"), h1);
    EXPECT_EQ(fireAll("Name"), "none text:t object:other record:2") << "Ins shares nothing";
    CallbackBridge::Ins->Unregister(Text("Name"), h1);

    bridge.Clear();
    EXPECT_EQ(fireAll("Name"), "record:2");
    EXPECT_EQ(fireAll(""), "");
    bridge.Register(Text("Name"), h1);
    EXPECT_EQ(fireAll("Name"), "h1 record:2") << "a cleared table takes new entries";
}

// Guards the null-name check of every operation: each raises ArgumentNullError before it changes a table.
TEST_F(CallbackBridgeTest, NullNamesAreRefusedByAllTwelveOperations) {
    const Text null;
    bridge.Register(Text("n"), h1);
    bridge.Register(Text("n"), heard.NoteText("t"));
    bridge.Register(Text("n"), heard.NoteObject("o"));
    bridge.Register(Text("n"), heard.NoteRecord("r"));
    const std::vector<std::pair<const char*, std::function<void()>>> operations = {
        {"Register()", [&] { bridge.Register(null, h2); }},
        {"Register(string)", [&] { bridge.Register(null, TextAction(heard.NoteText("x"))); }},
        {"Register(object)", [&] { bridge.Register(null, ObjectAction(heard.NoteObject("x"))); }},
        {"Register(record)", [&] { bridge.Register(null, RecordAction(heard.NoteRecord("x"))); }},
        {"Unregister()", [&] { bridge.Unregister(null, h1); }},
        {"Unregister(string)", [&] { bridge.Unregister(null, TextAction()); }},
        {"Unregister(object)", [&] { bridge.Unregister(null, ObjectAction()); }},
        {"Unregister(record)", [&] { bridge.Unregister(null, RecordAction()); }},
        {"Excute()", [&] { bridge.Excute(null); }},
        {"Excute(string)", [&] { bridge.Excute(null, Text("t")); }},
        {"Excute(object)", [&] { bridge.Excute(null, lang::ObjectRef()); }},
        {"Excute(record)", [&] { bridge.Excute(null, RecordOf(1)); }},
    };
    for (const auto& [what, operation] : operations) {
        EXPECT_THROW(operation(), lang::ArgumentNullError) << what;
    }
    EXPECT_EQ(heard.Take(), "");
    bridge.Excute(Text("n"));
    bridge.Excute(Text("n"), Text("t"));
    bridge.Excute(Text("n"), lang::ObjectRef());
    bridge.Excute(Text("n"), RecordOf(1));
    EXPECT_EQ(heard.Take(), "h1 t:t o:other r:1");
}

void RegisterTypes() {
    RegisterBridgeTypes();
}

// A domain over the fixture, with the shapes the fixture hands over registered.
class ScriptCallbacksTest : public ::testing::Test {
  protected:
    void SetUp() override {
        RegisterTypes();
        domain = vm::Domain::Create();
        domain->Delegates().RegisterMethodDelegate({lang::TypeDesc::Named("string")});
        domain->Delegates().RegisterMethodDelegate({lang::TypeDesc::Named("CallbackBridgeStruct")});
        domain->LoadChunk(CompiledFixture("callbacks.lua", "Callbacks.dll"), "Callbacks.dll");
    }
    void TearDown() override {
        EXPECT_EQ(domain->StackDepth(), 0) << "Lua stack left unbalanced";
        CallbackBridge::Ins->Clear();  // the script handlers hold the domain
    }

    Value Call(const char* method, std::vector<Value> args = {}) {
        return domain->Invoke("Game.Listen", method, {}, args);
    }
    std::string Notes() { return Call("Take").Get<Text>().Str(); }
    template <class D>
    D Handler(const char* method, const char* tag) {
        return D::From(
            lang::MulticastDelegate::FromObject(Call(method, {Value(tag)}).Get<lang::ObjectRef>()));
    }

    Ref<vm::Domain> domain;
};

// Guards the overload order for scripts: a script function lands in the argument-less table (filed again
// it moves to the end, and the script can take it out again), whoever fires.
TEST_F(ScriptCallbacksTest, ScriptFunctionsLandInTheArgumentLessTable) {
    for (const char* tag : {"a", "b", "a"}) {
        Call("Register", {Value("s"), Value(tag)});
    }
    CallbackBridge::Ins->Excute(Text("s"));
    CallbackBridge::Ins->Excute(Text("s"), Text("t"));
    EXPECT_EQ(Notes(), "b a");
    Call("Unregister", {Value("s"), Value("b")});
    Call("Fire", {Value("s")});
    EXPECT_EQ(Notes(), "a");
}

// Guards the overload order of a script's firing: a string or nil reaches the text kind, a record the
// record kind, a script object the object kind; the script's record is not changed by a handler.
TEST_F(ScriptCallbacksTest, ScriptFiringReachesTheKindItsArgumentSelects) {
    Heard heard;
    const Text name("pick");
    const RecordAction record = heard.NoteRecord("record");
    CallbackBridge::Ins->Register(name, heard.Note("none"));
    CallbackBridge::Ins->Register(name, heard.NoteText("text"));
    CallbackBridge::Ins->Register(name, heard.NoteObject("object"));
    CallbackBridge::Ins->Register(name, record);
    Call("Fire", {Value(name)});
    Call("FireText", {Value(name), Value("x")});
    Call("FireText", {Value(name), Value()});
    EXPECT_EQ(Call("FireRecord", {Value(name), Value(std::int32_t{5})}), Value(std::int32_t{5}));
    Call("FireObject", {Value(name)});
    EXPECT_EQ(heard.Take(), "none text:x text:null record:5 object:script");
    CallbackBridge::Ins->Unregister(name, record);
}

// Guards per-handler copies on the script side: script record handlers each receive the fired values,
// though each changes its record, and the host's record stays as it was.
TEST_F(ScriptCallbacksTest, ScriptRecordHandlersEachReceiveTheirOwnCopy) {
    CallbackBridge bridge;
    bridge.Register(Text("n"), Handler<RecordAction>("RecordHandler", "a"));
    bridge.Register(Text("n"), Handler<RecordAction>("RecordHandler", "b"));
    bridge.Register(Text("n"), Handler<TextAction>("TextHandler", "t"));
    const CallbackBridgeStruct data = RecordOf(1);
    bridge.Excute(Text("n"), data);
    bridge.Excute(Text("n"), Text("x"));
    EXPECT_EQ(Notes(), "a1 b1 tx");
    EXPECT_EQ(data.intValue, 1);
}

// Guards the registry's independence from domains: a handler filed by a starter stays after its
// initializer was disposed, fires from the next domain and from a restarted one, and holds its domain
// until a script takes it out.
TEST(CallbackBridgeLifetimeTest, EntriesSurviveAHandOverAndARestart) {
    RegisterTypes();
    const lang::Bytes chunk = CompiledFixture("callbacks.lua", "Callbacks.dll");
    const auto image = [&] {
        return lang::Bytes(app::hostpack::MakeSignedImage(chunk.Span(), &testkit::BuildSigningKey()));
    };
    std::weak_ptr<vm::Domain> starterDomain;
    {
        host::VmInitializer starter;
        starter.Initialize(image(), Text("Game"));
        starterDomain = starter.Domain();
        std::vector<Value> args = {Value("survivor"), Value("starter")};
        starter.Domain()->Invoke("Game.Listen", "Register", {}, args);
        starter.Dispose();
    }
    for (const char* next : {"game", "restarted starter"}) {
        host::VmInitializer init;
        init.Initialize(image(), Text("Game"));
        std::vector<Value> name = {Value("survivor")};
        init.Domain()->Invoke("Game.Listen", "Fire", {}, name);
        init.Dispose();
        Ref<vm::Domain> kept = starterDomain.lock();
        ASSERT_TRUE(kept) << "the registry keeps the starter's handler and its domain";
        EXPECT_EQ(kept->Invoke("Game.Listen", "Take", {}, {}), Value("starter")) << next;
    }
    {
        std::vector<Value> args = {Value("survivor"), Value("starter")};
        starterDomain.lock()->Invoke("Game.Listen", "Unregister", {}, args);
    }
    EXPECT_TRUE(starterDomain.expired()) << "the unregistered handler let its domain go";
}

}  // namespace
}  // namespace gh::bridges::test
