// The domain's registries: method redirections (handler form, first wins), binding groups, adaptors and
// wrappers, invocation contexts and method descriptors.
#include <gmock/gmock.h>

#include "platform/vm/Binding.hpp"
#include "platform/vm/Errors.hpp"
#include "tests/platform/vm/VmFixture.hpp"

namespace gh::vm::test {
namespace {

using lang::Text;
using lang::Value;

using RegistryTest = DomainFixture;

const HostMethodInfo* CounterMethod(const char* name) {
    RegisterTestClasses();
    for (const HostMethodInfo& m : HostReflection::Global().Find("Test.Counter")->Methods()) {
        if (m.name == name) {
            return &m;
        }
    }
    return nullptr;
}

// Guards the handler form and precedence: the first handler serves scripts, later ones are ignored.
TEST_F(RegistryTest, FirstRedirectionWins) {
    const HostMethodInfo* add = CounterMethod("Add");
    std::vector<std::string> seen;
    EXPECT_TRUE(
        domain->RegisterRedirection(add, [&](Interpreter& in, int top, std::vector<lang::ObjectRef>& managed,
                                             const Method& m, bool isConstruct) {
            seen.push_back(m.Name() + " top=" + std::to_string(top) +
                           " managed=" + std::to_string(managed.size()) + (isConstruct ? " new" : ""));
            std::int32_t n = in.Read(top - 1).Get<std::int32_t>();
            auto self = in.Read(top - 2).GetObject<Counter>();
            in.Free(top - 1);
            in.Write(top - 2, Value(std::int32_t{n * 100 + self->value}));
            return top - 1;
        }));
    EXPECT_FALSE(domain->RegisterRedirection(
        add, [](Interpreter&, int top, auto&, const Method&, bool) { return top; }));
    EXPECT_EQ(domain->RunSource("return import('Test.Counter')(2):Add(3)", "probe"),
              Value(std::int32_t{302}));
    EXPECT_EQ(seen, std::vector<std::string>{"Add top=2 managed=1"});
    // The generic method's handle carries the call's type arguments.
    std::string generic;
    domain->RegisterRedirection(CounterMethod("NameOf"),
                                [&](Interpreter& in, int top, auto&, const Method& m, bool) {
                                    generic = m.GenericArguments().at(0)->FullName();
                                    in.Write(top, Value(Text("redirected")));
                                    return top + 1;
                                });
    EXPECT_EQ(domain->RunSource("return import('Test.Counter').NameOf(import('Game.Hero'))", "probe"),
              Value(Text("redirected")));
    EXPECT_EQ(generic, "Game.Hero");
    EXPECT_THROW(domain->RegisterRedirection(
                     nullptr, [](Interpreter&, int t, auto&, const Method&, bool) { return t; }),
                 lang::ArgumentNullError);
}

// Guards binding groups: bound fields skip reflection; bound methods go through the first-wins registry.
TEST_F(RegistryTest, BindingGroupsGiveDirectPaths) {
    BindingGroup group;
    group.typeName = "Test.Counter";
    group.fields.push_back({"value",
                            [](const lang::ObjectRef& self) {
                                return Value(std::int32_t{-std::static_pointer_cast<Counter>(self)->value});
                            },
                            nullptr, false, nullptr, nullptr});
    group.methods.emplace_back(CounterMethod("Twice"),
                               [](Interpreter& in, int top, auto&, const Method&, bool) {
                                   in.Write(top - 1, Value(std::int64_t{-1}));
                                   return top;
                               });
    domain->RegisterBindingGroup(group);
    EXPECT_EQ(domain->RunSource("local c = import('Test.Counter')(4); return c.value", "probe"),
              Value(std::int32_t{-4}));
    EXPECT_EQ(domain->RunSource("return import('Test.Counter').Twice(3)", "probe"), Value(std::int32_t{-1}));
    EXPECT_THROW(domain->RegisterBindingGroup({"No.Such", {}, {}, {}, {}, {}}), lang::ArgumentError);
}

// Stand-ins for Counter's members with the same signatures, so a test sees which path served a call.
std::int64_t BoundTwice(std::int64_t v) {
    return 3 * v;
}

BindingGroup CounterBindings() {
    BindingGroup g;
    g.typeName = "Test.Counter";
    g.bound.push_back(BindMethod<&BoundTwice>("Twice"));
    g.bound.push_back(BindMethod<&Counter::AddTenfold>("Add"));
    g.bound.push_back(BindConstructor<Counter, std::int32_t>());
    g.fields.push_back(BindField<&Counter::value>("value"));
    g.fields.push_back(BindStaticField<&Counter::limit>("Limit"));
    return g;
}

// Guards the direct paths: bound methods, constructors and fields serve scripts in place of reflection,
// a redirection registered earlier keeps its method, a later one is refused, and overloads not bound
// stay reflected.
TEST_F(RegistryTest, BoundMembersServeScriptsAndKeepEarlierRedirections) {
    EXPECT_TRUE(domain->RegisterRedirection(CounterMethod("ValueOf"),
                                            [](Interpreter& in, int top, auto&, const Method&, bool) {
                                                in.Write(top - 1, Value(std::int32_t{-5}));
                                                return top;
                                            }));
    BindingGroup g = CounterBindings();
    g.bound.push_back(BindMethod<&Counter::ValueOf>("ValueOf"));
    domain->RegisterBindingGroup(std::move(g));
    EXPECT_FALSE(domain->RegisterRedirection(CounterMethod("Twice"), [](Interpreter&, int top, auto&,
                                                                        const Method&, bool) {
        return top;
    })) << "a bound method refuses a later redirection";
    struct Case {
        const char* script;
        Value expected;
    };
    const Case cases[] = {
        {"return Counter.Twice(4)", Value(std::int32_t{12})},
        {"local c = Counter(2); c:Add(3); return c.value", Value(std::int32_t{32})},
        {"local c = Counter(2); c.value = 9; return c.Value", Value(std::int32_t{9})},
        {"Counter.Limit = 4; return Counter.Limit", Value(std::int32_t{4})},
        {"return Counter.ValueOf(Counter(1))", Value(std::int32_t{-5})},
        {"return Counter(1):Describe('x')", Value(Text("string:x"))},
        {"return Counter().value", Value(std::int32_t{0})},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(
            domain->RunSource(std::string("local Counter = import('Test.Counter'); ") + c.script, "probe"),
            c.expected)
            << c.script;
    }
    Counter::limit = 10;
}

// Guards bad input on the direct paths: the same ArgumentError texts as the reflected call, and no call.
TEST_F(RegistryTest, BoundMembersRefuseBadArgumentsAsReflectionDoes) {
    Ref<Domain> reflected = LoadFixture();
    domain->RegisterBindingGroup(CounterBindings());
    const char* cases[] = {
        "c:Add('x')",   "c:Add()",          "c:Add(1, 2)",         "c:Add(2^40)",    "Counter.Twice({})",
        "Counter('a')", "c.value = 'text'", "Counter.Limit = 1.5", "Counter.Add(3)",
    };
    auto messageOf = [](Domain& d, const std::string& script) {
        try {
            d.RunSource("local Counter = import('Test.Counter'); local c = Counter(1); " + script +
                            "; assert(c.value == 1, 'called')",
                        "probe");
        } catch (const lang::ArgumentError& e) {
            return std::string("ArgumentError: ") + e.what();
        } catch (const std::exception& e) {
            return std::string("other: ") + e.what();
        }
        return std::string("no error");
    };
    for (const char* c : cases) {
        std::string bound = messageOf(*domain, c);
        EXPECT_EQ(bound, messageOf(*reflected, c)) << c;
        EXPECT_EQ(bound.find("called"), std::string::npos) << c;
    }
    EXPECT_EQ(Counter::limit, 10);
}

// Guards matching: a group binding a member the class does not have registers nothing.
TEST_F(RegistryTest, BindingWithoutAReflectedMemberIsRefused) {
    const auto refused = [] {
        std::vector<BindingGroup> groups(3, CounterBindings());
        groups[0].bound.push_back(BindMethod<&BoundTwice>("Thrice"));
        groups[1].fields.push_back(BindStaticField<&Counter::limit>("value"));
        groups[2].bound.push_back(BindMethod<&Counter::ValueOf>("Twice"));
        return groups;
    }();
    for (const BindingGroup& g : refused) {
        EXPECT_THROW(domain->RegisterBindingGroup(g), lang::ArgumentError);
    }
    EXPECT_EQ(domain->RunSource("return import('Test.Counter').Twice(4)", "probe"), Value(std::int32_t{8}))
        << "a refused group binds nothing";
}

// A wrapper for script classes derived from Test.Counter.
class CounterWrapper : public Counter, public IWrapper {
  public:
    CounterWrapper(Ref<Domain> d, Ref<ScriptObject> o) : domain(std::move(d)), instance(std::move(o)) {}
    Ref<ScriptObject> ILInstance() const override { return instance; }
    Ref<Domain> domain;
    Ref<ScriptObject> instance;
};

class CounterAdaptor : public Adaptor {
  public:
    std::string BaseTypeName() const override { return "Test.Counter"; }
    std::string WrapperTypeName() const override { return "Test.CounterWrapper"; }
    lang::ObjectRef CreateWrapper(const Ref<Domain>& d, const Ref<ScriptObject>& o) override {
        ++made;
        return std::make_shared<CounterWrapper>(d, o);
    }
    int made = 0;
};

class ListAdaptor : public Adaptor {
  public:
    std::vector<std::string> BaseTypeNames() const override { return {"Test.Other", "Test.Counter"}; }
    std::string WrapperTypeName() const override { return "Test.ListWrapper"; }
    lang::ObjectRef CreateWrapper(const Ref<Domain>&, const Ref<ScriptObject>&) override { return nullptr; }
};

// Guards the instance test of the direct paths: a method closure taken from one object serves any object
// of its class or of a subclass (and a script object below the class, as its wrapper), a bound field reads
// a subclass's object, and a value that is no instance is refused as the reflected call refuses it.
TEST_F(RegistryTest, BoundMembersCheckTheInstanceTheyServe) {
    Ref<Domain> reflected = LoadFixture();
    for (Domain* d : {domain.get(), reflected.get()}) {
        d->RegisterAdaptor(std::make_shared<CounterAdaptor>());
        d->RunSource("local Tally = class('Game.Tally', 'Test.Counter') {}", "Tally.dll");
    }
    domain->RegisterBindingGroup(CounterBindings());
    const std::string prelude =
        "local Counter, Special = import('Test.Counter'), import('Test.SpecialCounter'); "
        "local add = Counter(1).Add; ";
    const struct {
        const char* script;
        std::int32_t expected;
    } served[] = {
        {"return add(Counter(2), 1)", 12},
        {"local s = Special(); s.value = 3; return add(s, 1)", 13},
        {"local s = Special(); s:Add(2); return s.value", 20},
        {"local t = import('Game.Tally')(); add(t, 4); return t.value", 40},
    };
    for (const auto& c : served) {
        EXPECT_EQ(domain->RunSource(prelude + c.script, "probe"), Value(c.expected)) << c.script;
    }
    auto messageOf = [&](Domain& d, const char* script) {
        try {
            d.RunSource(prelude + script, "probe");
        } catch (const lang::Error& e) {
            return std::string(e.KindName()) + ": " + e.what();
        }
        return std::string("no error");
    };
    for (const char* c : {"add(Counter, 1)", "add({}, 1)", "add(nil, 1)", "add(bytes.new(1), 1)"}) {
        const std::string bound = messageOf(*domain, c);
        EXPECT_EQ(bound.rfind("NullReferenceError: ", 0), 0u) << c << ": " << bound;
        EXPECT_EQ(bound, messageOf(*reflected, c)) << c;
    }
    domain->Close();  // wrappers and script objects hold each other
    reflected->Close();
}

// Guards adaptors: wrappers for ordinary creation only, one adaptor per host type, contexts push the
// wrapped script object.
TEST_F(RegistryTest, AdaptorsMakeWrappersAndRefuseASecondAdaptor) {
    auto adaptor = std::make_shared<CounterAdaptor>();
    domain->RegisterAdaptor(adaptor);
    EXPECT_THROW(domain->RegisterAdaptor(std::make_shared<ListAdaptor>()), lang::InvalidOperationError);
    EXPECT_FALSE(domain->FindAdaptor("Test.Other")) << "a refused adaptor files nothing";
    domain->RunSource(R"(
        local Mine = class("Game.MyCounter", "Test.Counter") {}
        Mine.static.Tick = function() return 1 end
        function Mine:Get() return 41 end
        function Mine:Plus(n) return n + 1 end)",
                      "Mine.dll");
    auto made = domain->Instantiate("Game.MyCounter");
    ASSERT_TRUE(made);
    auto wrapper = std::dynamic_pointer_cast<CounterWrapper>(made->HostObject());
    ASSERT_TRUE(wrapper);
    EXPECT_EQ(wrapper->ILInstance(), made);
    EXPECT_EQ(made->HostSideOrSelf(), made->HostObject());
    auto bare = domain->CreateUninitialized(domain->FindScriptType("Game.MyCounter"));
    EXPECT_FALSE(bare->HostObject());
    EXPECT_EQ(adaptor->made, 1);
    domain->RunSource("return import('Game.MyCounter')()", "probe");
    EXPECT_EQ(adaptor->made, 2) << "scripts creating the object also get a wrapper";
    // Passed where the host type is expected, the script object goes as its wrapper.
    domain->RunSource("function Probe(c) return import('Test.Counter').ValueOf(c) end", "probe");
    EXPECT_EQ(domain->RunSource("return Probe(import('Game.MyCounter')())", "probe"), Value(std::int32_t{0}));
    EXPECT_THROW(domain->RunSource("return Probe({})", "probe"), lang::ArgumentError);

    auto type = domain->FindType("Game.MyCounter");
    {
        auto ctx = domain->BeginInvoke(type->GetMethod("Plus", 1));
        ctx.PushObject(wrapper);
        ctx.Push(std::int32_t{1});
        EXPECT_EQ(ctx.Invoke(), Value(std::int32_t{2}));
    }
    EXPECT_THROW(domain->BeginInvoke(nullptr), lang::InvalidOperationError);
    EXPECT_THROW(domain->BeginInvoke(domain->RootType()->GetMethod("ToString", 0)),
                 lang::InvalidOperationError);
    {
        auto ctx = domain->BeginInvoke(domain->FindType("Starter.Entry")->GetMethod("Fail", 0));
        EXPECT_THROW(ctx.Invoke(), ScriptError);
    }
    MethodDescriptor get("Get", 0), missing("Missing", 0);
    EXPECT_EQ(get.Invoke(made), Value(std::int32_t{41}));
    EXPECT_EQ(missing.Invoke(made), Value());
    EXPECT_FALSE(missing.Exists(made));
    domain->Close();  // wrapper and script object hold each other
}

// Guards `self` below a host base: it reaches the wrapper's host members (read, call, write) where the
// script chain has no member of that name, and the script's own members and fields win.
TEST_F(RegistryTest, ScriptObjectBelowAHostBaseReachesItsWrappersMembers) {
    domain->RegisterAdaptor(std::make_shared<CounterAdaptor>());
    domain->RunSource(R"(
        local Tally = class("Game.Tally", "Test.Counter") { fields = { note = { "string", nil } } }
        function Tally:Describe(x) return "own" end
        function Tally:Bump(n)
            self:Add(n)
            self.Value = self.Value * 10
            self.note = "kept"
            return self.value
        end
        function Tally:Peek() return self.Value, self.Missing end
        local Sub = class("Game.SubTally", "Game.Tally") {}
        function Sub:Read() return self:Describe(1) .. ":" .. self.Value end)",
                      "Tally.dll");
    auto tally = domain->Instantiate("Game.Tally");
    auto wrapper = std::dynamic_pointer_cast<CounterWrapper>(tally->HostObject());
    ASSERT_TRUE(wrapper);
    std::vector<Value> two = {std::int32_t{2}};
    EXPECT_EQ(domain->Invoke("Game.Tally", "Bump", Value(tally), two), Value(std::int32_t{20}));
    EXPECT_EQ(wrapper->value, 20);
    EXPECT_EQ(tally->GetField("note"), Value(lang::Text("kept"))) << "a declared field stays in the script";
    EXPECT_EQ(domain->Invoke("Game.Tally", "Describe", Value(tally), two), Value(lang::Text("own")));
    auto sub = domain->Instantiate("Game.SubTally");
    EXPECT_EQ(domain->Invoke("Game.SubTally", "Read", Value(sub), {}), Value(lang::Text("own:0")));
    auto bare = domain->CreateUninitialized(domain->FindScriptType("Game.Tally"));
    EXPECT_EQ(domain->Invoke("Game.Tally", "Peek", Value(bare), {}), Value())
        << "no wrapper, no host members";
    EXPECT_THROW(domain->RunSource("local t = import('Game.Tally')(); t.Add(t, 1); t.Add({}, 1)", "probe"),
                 lang::NullReferenceError);
    domain->Close();  // wrappers and script objects hold each other
}

}  // namespace
}  // namespace gh::vm::test
