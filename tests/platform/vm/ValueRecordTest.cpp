// Value records crossing between host and script as copies, and the "script" type word.
#include <gmock/gmock.h>

#include "platform/vm/Errors.hpp"

#include "tests/platform/vm/VmFixture.hpp"

namespace gh::vm::test {
namespace {

using lang::Text;
using lang::TypeDesc;
using lang::Value;
using ::testing::HasSubstr;

// Test.Record: a value record with one field of each kind.
struct Record : lang::Object {
    static constexpr std::string_view kTypeName = "Test.Record";
    std::int32_t intValue = 0;
    float floatValue = 0;
    Text stringValue;
    lang::ObjectRef objectValue;
};

// Test.RecordHolder: a host object with a record field.
struct RecordHolder : lang::Object {
    Ref<Record> rec = std::make_shared<Record>();
};

// Test.RecordHost: takes, gives and hands over records and script objects.
struct RecordHost : lang::Object {
    static inline Ref<Record> taken;  // what Take received
    static inline Ref<Record> given;  // what Give returns
    static inline Ref<RecordHolder> holder;
    static inline lang::Delegate<void(Ref<Record>)> listener;
    static inline lang::Delegate<Ref<Record>()> provider;
    static inline lang::Delegate<void(Ref<ScriptObject>)> scriptListener;
    static inline lang::Delegate<Ref<ScriptObject>()> scriptProvider;

    static void Take(Ref<Record> r) { taken = std::move(r); }
    static Ref<Record> Give() { return given; }
    static Ref<RecordHolder> Holder() { return holder; }
    static void Listen(lang::Delegate<void(Ref<Record>)> d) { listener = std::move(d); }
    static void Provide(lang::Delegate<Ref<Record>()> d) { provider = std::move(d); }
    static void ListenScript(lang::Delegate<void(Ref<ScriptObject>)> d) { scriptListener = std::move(d); }
    static void ProvideScript(lang::Delegate<Ref<ScriptObject>()> d) { scriptProvider = std::move(d); }
    static Ref<ScriptObject> Echo(Ref<ScriptObject> o) { return o; }

    static void Reset() {
        taken = nullptr;
        given = nullptr;
        holder = std::make_shared<RecordHolder>();
        listener = nullptr;
        provider = nullptr;
        scriptListener = nullptr;
        scriptProvider = nullptr;
    }
};

void RegisterRecordClasses() {
    static std::once_flag once;
    std::call_once(once, [] {
        HostReflection& r = HostReflection::Global();
        r.Register<Record>("Test.Record")
            .ValueRecord()
            .Field("intValue", &Record::intValue)
            .Field("floatValue", &Record::floatValue)
            .Field("stringValue", &Record::stringValue)
            .Field("objectValue", &Record::objectValue);
        r.Register<RecordHolder>("Test.RecordHolder").Field("rec", &RecordHolder::rec);
        r.Register<RecordHost>("Test.RecordHost")
            .Method("Take", &RecordHost::Take)
            .Method("Give", &RecordHost::Give)
            .Method("Holder", &RecordHost::Holder)
            .Method("Listen", &RecordHost::Listen)
            .Method("Provide", &RecordHost::Provide)
            .Method("ListenScript", &RecordHost::ListenScript)
            .Method("ProvideScript", &RecordHost::ProvideScript)
            .Method("Echo", &RecordHost::Echo);
    });
}

Ref<Record> MakeRecord(std::int32_t i, float f, const char* s, lang::ObjectRef o) {
    auto r = std::make_shared<Record>();
    r->intValue = i;
    r->floatValue = f;
    r->stringValue = Text(s);
    r->objectValue = std::move(o);
    return r;
}

class ValueRecordTest : public DomainFixture {
  protected:
    void SetUp() override {
        DomainFixture::SetUp();
        RegisterRecordClasses();
        RecordHost::Reset();
        domain->RunSource(R"(
            Record = import "Test.Record"
            Host = import "Test.RecordHost"
            Counter = import "Test.Counter"
            Unit = class "Test.Unit" {}
            function fill(r, i, f, s, o)
                r.intValue, r.floatValue, r.stringValue, r.objectValue = i, f, s, o
                return r
            end)",
                          "setup");
    }
    void TearDown() override {
        RecordHost::Reset();  // the delegates hold the domain
        DomainFixture::TearDown();
    }
    Value Run(const std::string& source) { return domain->RunSource(source, "probe"); }
};

// Guards the defaults: a record made without values, from a script or from nil where one is declared.
TEST_F(ValueRecordTest, RecordMadeWithoutValuesHoldsTheDefaults) {
    Run(R"(
        local r = Record()
        assert(r.intValue == 0 and r.floatValue == 0.0 and r.stringValue == nil and r.objectValue == nil)
        Host.Take(nil))");
    ASSERT_TRUE(RecordHost::taken) << "nil for a declared record arrives as a record";
    EXPECT_EQ(RecordHost::taken->intValue, 0);
    EXPECT_EQ(RecordHost::taken->floatValue, 0.0f);
    EXPECT_TRUE(RecordHost::taken->stringValue.IsNull());
    EXPECT_FALSE(RecordHost::taken->objectValue);
}

// Guards the argument copy: the host keeps the values passed, and the script's later change stays its own.
// The copy is shallow: the object field still refers to the same object.
TEST_F(ValueRecordTest, ArgumentIsCopiedForTheHost) {
    Value counter = Run(R"(
        mine = fill(Record(), 1, 2.5, "text", Counter(4))
        Host.Take(mine)
        mine.intValue = 99
        mine.stringValue = "changed"
        return mine.objectValue)");
    ASSERT_TRUE(RecordHost::taken);
    EXPECT_EQ(RecordHost::taken->intValue, 1);
    EXPECT_EQ(RecordHost::taken->floatValue, 2.5f);
    EXPECT_EQ(RecordHost::taken->stringValue, Text("text"));
    EXPECT_EQ(RecordHost::taken->objectValue, counter.Get<lang::ObjectRef>());
    RecordHost::taken->intValue = 7;
    EXPECT_EQ(Run("return mine.intValue"), Value(std::int32_t{99}));
}

// Guards the result copy: each call gives the script a record of its own, and changing it leaves the host's.
TEST_F(ValueRecordTest, ResultIsCopiedForTheScript) {
    RecordHost::given = MakeRecord(3, 0.5f, "host", nullptr);
    Run(R"(
        local a, b = Host.Give(), Host.Give()
        assert(rawequal(a, a) and not rawequal(a, b), "two results, two records")
        assert(a.intValue == 3 and a.floatValue == 0.5 and a.stringValue == "host")
        a.intValue = 50)");
    EXPECT_EQ(RecordHost::given->intValue, 3);
}

// Guards host fields: a read gives a copy (changing it through the read changes nothing), and a write
// stores a copy of the script's record.
TEST_F(ValueRecordTest, HostFieldReadsAndWritesCopy) {
    RecordHost::holder->rec->intValue = 5;
    Run(R"(
        local h = Host.Holder()
        h.rec.intValue = 6
        assert(h.rec.intValue == 5, "a read is a copy")
        local r = fill(Record(), 8, 0, nil, nil)
        h.rec = r
        r.intValue = 9
        assert(h.rec.intValue == 8))");
    EXPECT_EQ(RecordHost::holder->rec->intValue, 8);
}

// Guards delegates: an argument reaches the script function as a copy, its result reaches the host as a
// copy, and a nil result for a declared record is a record with the defaults.
TEST_F(ValueRecordTest, DelegateArgumentsAndResultsAreCopied) {
    domain->Delegates().RegisterMethodDelegate({TypeDesc::Named("Test.Record")});
    domain->Delegates().RegisterFunctionDelegate({}, TypeDesc::Named("Test.Record"));
    Run(R"(
        Host.Listen(function(r) seen = r; r.intValue = r.intValue + 1 end)
        kept = fill(Record(), 20, 0, "kept", nil)
        Host.Provide(function()
            if giveNil then return nil end
            return kept
        end))");
    Ref<Record> mine = MakeRecord(10, 1.5f, "mine", nullptr);
    RecordHost::listener.Invoke(mine);
    EXPECT_EQ(mine->intValue, 10) << "the script changed the host's record";
    EXPECT_EQ(Run("return seen.intValue"), Value(std::int32_t{11}));
    EXPECT_EQ(Run("return seen.stringValue"), Value(Text("mine")));

    Ref<Record> got = RecordHost::provider.Invoke();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->stringValue, Text("kept"));
    got->intValue = 0;
    EXPECT_EQ(Run("return kept.intValue"), Value(std::int32_t{20}));
    Run("giveNil = true");
    Ref<Record> none = RecordHost::provider.Invoke();
    ASSERT_TRUE(none);
    EXPECT_EQ(none->intValue, 0);
}

// Guards sharing inside a script: a record is one value, so assignment does not copy it.
TEST_F(ValueRecordTest, AssignmentInsideAScriptShares) {
    Run(R"(
        local a = Record()
        local b = a
        b.intValue = 3
        assert(a.intValue == 3 and rawequal(a, b)))");
}

// Guards binding groups of a record class: the domain copies and makes defaults with the group's
// operations, and a group giving them for a class that is no record is refused.
TEST_F(ValueRecordTest, BindingGroupCopyAndDefaultServeTheDomain) {
    int copies = 0;
    BindingGroup group{"Test.Record", {}, {}, {}, {}, {}};
    group.copyValue = [&](const Value& v) {
        ++copies;
        auto r = std::make_shared<Record>(*v.GetObject<Record>());
        r->stringValue = Text("bound copy");
        return Value(r);
    };
    group.defaultValue = [] { return Value(MakeRecord(-1, 0, "bound default", nullptr)); };
    domain->RegisterBindingGroup(group);
    Run("Host.Take(fill(Record(), 4, 0, nil, nil))");
    ASSERT_TRUE(RecordHost::taken);
    EXPECT_EQ(RecordHost::taken->intValue, 4);
    EXPECT_EQ(RecordHost::taken->stringValue, Text("bound copy"));
    EXPECT_GE(copies, 1);
    Run("Host.Take(nil)");
    EXPECT_EQ(RecordHost::taken->stringValue, Text("bound default"));

    BindingGroup wrong{"Test.Counter", {}, {}, {}, [] { return Value(); }, {}};
    EXPECT_THROW(domain->RegisterBindingGroup(wrong), lang::ArgumentError);
}

// Guards the "script" word as a host parameter: script instances and nil pass, everything else fails
// with the conversion's reason.
TEST_F(ValueRecordTest, ScriptWordAcceptsOnlyScriptInstances) {
    Run(R"(
        local u = Unit()
        assert(rawequal(Host.Echo(u), u))
        assert(Host.Echo(nil) == nil))");
    struct Case {
        const char* value;
        const char* reason;
    };
    const Case cases[] = {
        {"Counter(1)", "expected a script object, got host object 'Test.Counter'"},
        {"Record()", "expected a script object, got host object 'Test.Record'"},
        {"5", "expected a script object, got number"},
        {"{}", "expected a script object, got table"},
        {"Unit", "expected a script object, got table"},
    };
    for (const Case& c : cases) {
        try {
            Run(std::string("Host.Echo(") + c.value + ")");
            ADD_FAILURE() << c.value << " passed for 'script'";
        } catch (const lang::ArgumentError& e) {
            EXPECT_EQ(std::string(e.what()),
                      std::string("Failed to convert an argument of 'Echo': ") + c.reason + ".")
                << c.value;
        }
    }
}

// Guards "script" in sig declarations: the by-names argument check and the result conversion.
TEST_F(ValueRecordTest, ScriptWordInDeclarations) {
    Run(R"(
        Unit.static.Same = sig({ "script" }, "script", function(o) return o end)
        Unit.static.Bad = sig({}, "script", function() return 5 end))");
    Ref<ScriptObject> u = domain->Instantiate("Test.Unit");
    Value args[] = {Value(u)};
    EXPECT_EQ(domain->Invoke("Test.Unit", "Same", {}, args), Value(u));
    Value none[] = {Value()};
    EXPECT_TRUE(domain->Invoke("Test.Unit", "Same", {}, none).IsNull());
    for (Value wrong : {Value(std::make_shared<Counter>()), Value(std::int32_t{5}), Value(Text("x"))}) {
        Value a[] = {wrong};
        EXPECT_THROW(domain->Invoke("Test.Unit", "Same", {}, a), lang::ArgumentError);
    }
    try {
        domain->Invoke("Test.Unit", "Bad", {}, {});
        FAIL() << "a number passed as a script result";
    } catch (const lang::ArgumentError& e) {
        EXPECT_THAT(e.what(), HasSubstr("expected a script object, got number"));
    }
    domain->Prewarm("Test.Unit", false);
    EXPECT_TRUE(domain->IsPrepared("Test.Unit")) << "'script' resolves as a type";
}

// Guards delegate shapes over script objects: "void(script)" is its own shape, not "void(object)", and a
// script function converts to it only once it is registered; arguments and results cross as for methods.
TEST_F(ValueRecordTest, ScriptShapeIsDistinctFromObjectShape) {
    const lang::ShapeRef& script = lang::Delegate<void(Ref<ScriptObject>)>::GetShape();
    EXPECT_EQ(script->ToString(), "void(script)");
    EXPECT_FALSE(*script == *lang::Delegate<void(lang::ObjectRef)>::GetShape());

    domain->Delegates().RegisterMethodDelegate({TypeDesc::Named("object")});
    try {
        Run("Host.ListenScript(function(o) end)");
        FAIL() << "converted through 'void(object)'";
    } catch (const lang::InvalidOperationError& e) {
        EXPECT_THAT(e.what(), HasSubstr("'void(script)' is not registered"));
    }
    domain->Delegates().RegisterMethodDelegate({TypeDesc::Named("script")});
    domain->Delegates().RegisterFunctionDelegate({}, TypeDesc::Named("script"));
    Run(R"(
        Host.ListenScript(function(o) got = o end)
        Host.ProvideScript(function() return answer end))");
    Ref<ScriptObject> u = domain->Instantiate("Test.Unit");
    RecordHost::scriptListener.Invoke(u);
    EXPECT_EQ(Run("return got"), Value(u));
    domain->RunSource("answer = Unit()", "probe");
    EXPECT_TRUE(RecordHost::scriptProvider.Invoke());
    Run("answer = Counter(1)");
    try {
        RecordHost::scriptProvider.Invoke();
        FAIL() << "a host object passed as a script result";
    } catch (const lang::ArgumentError& e) {
        EXPECT_THAT(e.what(), HasSubstr("expected a script object, got host object 'Test.Counter'"));
    }
}

}  // namespace
}  // namespace gh::vm::test
