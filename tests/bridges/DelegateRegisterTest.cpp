// Delegate signature registration as the script initializer runs it: a domain booted by host::VmInitializer
// on fixtures/delegates.lua, its registry's entries as the cases. Every entry gets one test hook declaring
// that delegate type; a fixture script hands it a recording function and C++ invokes what the hook kept
// with values that show the argument order. The convertors are also driven directly with host delegates.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/hostpack/Signing.hpp"
#include "bridges/DelegateRegister.hpp"
#include "bridges/GameAdapters.hpp"
#include "host/VmInitializer.hpp"
#include "platform/engine/AsyncOperation.hpp"
#include "platform/engine/Callbacks.hpp"
#include "platform/lang/Callbacks.hpp"
#include "platform/lang/Error.hpp"
#include "platform/lang/Task.hpp"
#include "platform/packages/Callbacks.hpp"
#include "platform/vm/HostReflection.hpp"
#include "tests/bridges/Fixtures.hpp"
#include "tests/support/SignedImage.hpp"

namespace gh::bridges::test {
namespace {

using lang::MulticastDelegate;
using lang::ObjectRef;
using lang::Ref;
using lang::Text;
using lang::Value;
using Entry = vm::DelegateRegistry::Entry;
using Kind = vm::DelegateRegistry::Kind;

// What the hooks saw: the delegates kept per hook, in order, and the threads that called Mark.
struct Seen {
    std::map<std::string, std::vector<MulticastDelegate>> kept;
    std::mutex marksMutex;
    std::vector<std::thread::id> marks;
};
Seen& seen() {
    static Seen s;
    return s;
}

// Test.DelegateHooks: Keep<i>(d) keeps the delegate handed over for registry entry i; NameOf(o) names a host
// object's class; Mark() notes the calling thread.
struct Hooks : lang::Object {
    static Text NameOf(ObjectRef o) { return Text(vm::HostReflection::Global().ClassOf(*o)->FullName()); }
    static void Mark() {
        std::lock_guard lock(seen().marksMutex);
        seen().marks.push_back(std::this_thread::get_id());
    }
};

std::string HookName(std::size_t row) {
    return "Keep" + std::to_string(row);
}

// The delegate type a host method declares for `e`: its shape's text or its convertor target.
std::string DeclaredType(const Entry& e) {
    return e.kind == Kind::Convertor ? e.target : e.shape->ToString();
}

void RegisterHooks(const std::vector<Entry>& entries) {
    static std::once_flag once;
    std::call_once(once, [&] {
        vm::HostReflection& r = vm::HostReflection::Global();
        auto hooks = r.Register<Hooks>("Test.DelegateHooks");
        hooks.Method("NameOf", &Hooks::NameOf).Method("Mark", &Hooks::Mark);
        for (std::size_t i = 0; i < entries.size(); ++i) {
            hooks.Custom(
                HookName(i), true, 0, {{DeclaredType(entries[i])}}, {"void"},
                [name = HookName(i)](const ObjectRef&, std::span<const Value> args, auto) {
                    seen().kept[name].push_back(MulticastDelegate::FromObject(args[0].Get<ObjectRef>()));
                    return Value();
                });
        }
    });
}

// An instance of the host class `type` for an argument or result.
ObjectRef HostInstance(std::string_view type) {
    static const std::map<std::string_view, std::function<ObjectRef()>> make = {
        {"Lang.AsyncResult", [] { return std::make_shared<lang::AsyncResult>(); }},
        {"Net.SocketOperationArgs", [] { return std::make_shared<lang::SocketOperationArgs>(); }},
        {"Timers.TimerElapsedArgs", [] { return std::make_shared<lang::TimerElapsedArgs>(); }},
        {"GameAdapters.StepperAdapter.Adaptor", [] { return std::make_shared<StepperAdapter::Adaptor>(); }},
        {"Tasks.Task", [] { return lang::Task<void>::Run([] {}); }},
        {"Engine.VideoPlayer", [] { return std::make_shared<engine::VideoPlayer>(); }},
        {"Engine.AsyncOperation", [] { return std::make_shared<engine::AsyncOperation>(); }},
        {"Engine.Shader", [] { return std::make_shared<engine::Shader>(Text("UI/Image")); }},
        {"UI.Texture", [] { return std::make_shared<packages::ui::Texture>(); }},
        {"UI.PackageEntry", [] { return std::make_shared<packages::ui::PackageEntry>(); }},
        {"UI.Widget", [] { return std::make_shared<packages::ui::Widget>(); }},
        {"UI.EventInfo", [] { return std::make_shared<packages::ui::EventInfo>(); }},
        {"UI.Tween", [] { return std::make_shared<packages::ui::Tween>(); }},
        {"Skeletal.SkeletonEvent", [] { return std::make_shared<packages::skeletal::SkeletonEvent>(); }},
    };
    if (auto it = make.find(type); it != make.end()) {
        return it->second();
    }
    const vm::HostClass* c = vm::HostReflection::Global().Find(type);
    if (c && c->IsValueRecord()) {
        return c->DefaultRecord()().Get<ObjectRef>();
    }
    ADD_FAILURE() << "no instance for '" << type << "'";
    return nullptr;
}

bool IsReference(std::string_view type) {
    for (std::string_view v : {"bool", "int", "uint", "long", "ulong", "float", "double", "char"}) {
        if (type == v) {
            return false;
        }
    }
    return true;
}

// Arguments for `shape`, the k-th (from 1) telling its position, and the fixture's note of them; with
// `nulls`, every reference argument is null.
struct Args {
    std::vector<Value> values;
    std::string note;
};
Args ArgsFor(vm::Domain& d, const lang::Shape& shape, bool nulls = false) {
    Args a;
    std::vector<std::string> parts;
    for (std::size_t i = 0; i < shape.Parameters().size(); ++i) {
        const std::string_view t = shape.Parameters()[i].Name();
        const int k = static_cast<int>(i) + 1;
        const std::string n = std::to_string(k);
        if (nulls && IsReference(t)) {
            a.values.emplace_back();
            parts.push_back("nil");
        } else if (t == "object" || t == "int") {
            a.values.emplace_back(std::int32_t(k));
            parts.push_back(n);
        } else if (t == "uint") {
            a.values.emplace_back(std::uint32_t(k));
            parts.push_back(n);
        } else if (t == "long") {
            a.values.emplace_back(std::int64_t(k));
            parts.push_back(n);
        } else if (t == "ulong") {
            a.values.emplace_back(std::uint64_t(k));
            parts.push_back(n);
        } else if (t == "char") {
            a.values.emplace_back(char16_t(k));
            parts.push_back(n);
        } else if (t == "float") {
            a.values.emplace_back(float(k) + 0.5f);
            parts.push_back(n + ".5");
        } else if (t == "double") {
            a.values.emplace_back(double(k) + 0.5);
            parts.push_back(n + ".5");
        } else if (t == "bool") {
            a.values.emplace_back(k % 2 == 1);
            parts.push_back(k % 2 == 1 ? "true" : "false");
        } else if (t == "string") {
            a.values.emplace_back(Text("s" + n));
            parts.push_back("s" + n);
        } else if (t == lang::kScriptObjectTypeName) {
            Ref<vm::ScriptObject> o = d.Instantiate("Fixture.Tagged");
            o->SetField("tag", Value(std::int32_t(k)));
            a.values.emplace_back(ObjectRef(o));
            parts.push_back("#" + n);
        } else {
            a.values.emplace_back(HostInstance(t));
            parts.push_back("<" + std::string(t) + ">");
        }
    }
    for (const std::string& p : parts) {
        a.note += a.note.empty() ? p : " " + p;
    }
    a.note = "(" + a.note + ")";
    return a;
}

// The result a function hands back for a shape with result `type`.
Value ResultFor(std::string_view type) {
    if (type == "void") {
        return {};
    }
    if (type == "bool") {
        return Value(true);
    }
    if (type == "int") {
        return Value(std::int32_t{42});
    }
    if (type == "uint") {
        return Value(std::uint32_t{7});
    }
    if (type == "string") {
        return Value(Text("r"));
    }
    if (type == "object") {
        return Value(Text("o"));
    }
    if (type == "void()") {
        return Value(lang::Delegate<void()>([] {}).Erased().ToObject());
    }
    return Value(HostInstance(type));
}

class DelegateRegisterTest : public testing::Test {
  protected:
    void TearDown() override {
        for (host::VmInitializer& init : inits) {
            EXPECT_EQ(init.Domain()->StackDepth(), 0) << "Lua stack left unbalanced";
            init.Dispose();
        }
        seen().kept.clear();
    }

    // A domain booted as the script initializer boots one, with the hooks registered.
    Ref<vm::Domain> Boot() {
        const lang::Bytes chunk = CompiledFixture("delegates.lua", "Delegates.dll");
        host::VmInitializer& init = inits.emplace_back();
        init.Initialize(
            lang::Bytes(app::hostpack::MakeSignedImage(chunk.Span(), &testkit::BuildSigningKey())),
            Text("Fixture"));
        RegisterHooks(init.Domain()->Delegates().Entries());
        return init.Domain();
    }

    static void Probe(vm::Domain& d, const char* method, std::vector<Value> args) {
        d.Invoke("Fixture.Probe", method, {}, args);
    }
    static std::string Take(vm::Domain& d) {
        return d.Invoke("Fixture.Probe", "Take", {}, {}).Get<Text>().Str();
    }
    static const MulticastDelegate& Kept(std::size_t row) {
        const auto& kept = seen().kept[HookName(row)];
        static const MulticastDelegate none;
        return kept.empty() ? none : kept.back();
    }
    // The registry row of convertor target `name`.
    static std::size_t RowOf(vm::Domain& d, std::string_view name) {
        const auto& entries = d.Delegates().Entries();
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (entries[i].target == name) {
                return i;
            }
        }
        ADD_FAILURE() << "no convertor for '" << name << "'";
        return 0;
    }

    std::vector<host::VmInitializer> inits;
};

// One line per row: a shape's text, or a convertor's target and the shape it wraps.
std::string Listing(const vm::DelegateRegistry& r) {
    std::string s;
    for (const Entry& e : r.Entries()) {
        s += e.kind == Kind::Convertor ? e.target + " <- " + e.shape->ToString() : e.shape->ToString();
        s += e.kind == Kind::FunctionDelegate ? " F\n" : "\n";
    }
    return s;
}

// Every row of the action list, then every row of the function list, in order; written out by hand.
constexpr const char* kExpectedListing = R"(void(object)
void(object, object)
void(object, object, object)
void(object, object, object, object)
void(int)
void(int, int)
void(int, int, int)
void(uint)
void(uint, uint)
void(uint, uint, uint)
void(long)
void(long, long)
void(long, long, long)
void(ulong)
void(ulong, ulong)
void(ulong, ulong, ulong)
void(float)
void(float, float)
void(float, float, float)
void(double)
void(double, double)
void(double, double, double)
void(char)
void(char, char)
void(char, char, char)
void(string)
void(string, string)
void(string, string, string)
void(int, uint)
void(int, uint, uint)
void(int, int, uint)
void(int, uint, int)
void(int, ulong, ulong)
void(uint, ulong, ulong)
void(bool)
void(bool, bool)
void(bool, int)
void(bool, float)
void(bool, string)
void(Lang.AsyncResult)
Lang.AsyncCompletion <- void(Lang.AsyncResult)
void(object, Net.SocketOperationArgs)
Net.SocketOperationHandler <- void(object, Net.SocketOperationArgs)
void(script)
void(script, script)
void(script, script, script)
void(int, script)
void(script, bool)
void(GameAdapters.StepperAdapter.Adaptor)
void(object, Timers.TimerElapsedArgs)
Timers.TimerElapsedHandler <- void(object, Timers.TimerElapsedArgs)
Threading.ThreadEntry <- void()
void(Tasks.Task)
void(string, bool, string)
void(CallbackBridgeStruct)
Engine.LowMemoryHandler <- void()
void(Engine.VideoPlayer)
Engine.VideoPlayerHandler <- void(Engine.VideoPlayer)
void(string, string, int)
Engine.LogMessageHandler <- void(string, string, int)
void(Engine.AsyncOperation)
Engine.AdvertisingIdHandler <- void(string, bool, string)
void(UI.Texture)
void(UI.PackageEntry)
void(UI.Widget)
UI.WidgetCreatedHandler <- void(UI.Widget)
void(int, UI.Widget)
void(UI.EventInfo)
UI.EventHandler <- void(UI.EventInfo)
UI.SimpleEventHandler <- void()
UI.TweenHandler <- void()
UI.PlayCompleteHandler <- void()
UI.ListItemFiller <- void(int, UI.Widget)
UI.ListItemSource <- string(int)
string(int) F
UI.TransitionCue <- void()
void(UI.Tween)
UI.TweenStepHandler <- void(UI.Tween)
bool(int) F
int(object) F
void(string, Skeletal.SkeletonEvent)
Skeletal.EventListener <- void(string, Skeletal.SkeletonEvent)
Tweens.TweenAction <- void()
bool() F
int() F
uint() F
string() F
object() F
Tasks.Task() F
int(script, script) F
Lang.ScriptObjectComparison <- int(script, script)
Engine.Shader(string) F
UI.ShaderLookup <- Engine.Shader(string)
void()(Tasks.Task) F
)";

// Guards the registration itself: the rows in their order and number, the convertors taken from the
// process-wide table, a second domain getting the same rows and the same functions, and a null domain.
TEST_F(DelegateRegisterTest, EveryDomainGetsTheSameRowsInOrderAndTheSameConvertors) {
    const Ref<vm::Domain> first = Boot();
    const Ref<vm::Domain> second = Boot();
    for (const Ref<vm::Domain>& d : {first, second}) {
        const vm::DelegateRegistry& r = d->Delegates();
        EXPECT_EQ(r.Count(Kind::MethodDelegate), 61u);
        EXPECT_EQ(r.Count(Kind::FunctionDelegate), 12u);
        EXPECT_EQ(r.Count(Kind::Convertor), 21u);
        EXPECT_EQ(Listing(r), kExpectedListing);
        std::vector<ConvertorFunction> held;
        for (const Entry& e : r.Entries()) {
            if (e.kind == Kind::Convertor) {
                const ConvertorFunction* f = e.convertor.target<ConvertorFunction>();
                held.push_back(f ? *f : nullptr);
            }
        }
        const auto table = CallbackConvertors();
        ASSERT_EQ(held.size(), table.size());
        for (std::size_t i = 0; i < table.size(); ++i) {
            EXPECT_EQ(held[i], table[i].convert) << table[i].target;
        }
    }
    EXPECT_THROW(DelegateRegister().Register(nullptr), lang::NullReferenceError);
}

// Guards every row end to end: a script function handed over for the row's delegate type is converted,
// invoked from C++ with position-telling arguments, receives them in order and hands its result back
// unchanged (an int result is 42: the script comparison's result is not clamped).
TEST_F(DelegateRegisterTest, EveryRowTakesAScriptFunctionThatGetsItsArgumentsInOrder) {
    const Ref<vm::Domain> d = Boot();
    const std::vector<Entry> rows = d->Delegates().Entries();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::string declared = DeclaredType(rows[i]);
        SCOPED_TRACE(declared);
        const Value result = ResultFor(rows[i].shape->Result().Name());
        Probe(*d, "HandOver", {Value(Text(HookName(i))), result});
        const MulticastDelegate& kept = Kept(i);
        ASSERT_TRUE(kept);
        EXPECT_TRUE(kept.GetShape() == *rows[i].shape);
        const Args args = ArgsFor(*d, *rows[i].shape);
        EXPECT_EQ(kept.Invoke(args.values), result);
        EXPECT_EQ(Take(*d), args.note);
    }
}

// Guards the convertors' contract on host delegates: the target's shape, arguments and result passed on
// unchanged (nulls included), equal conversions of one delegate, a null `act` and a near-miss shape (same
// parameters, another result) failing at invocation without calling anything.
TEST_F(DelegateRegisterTest, ConvertorsPassOnlyTheWrappedShapeThrough) {
    const Ref<vm::Domain> d = Boot();
    for (const CallbackConvertor& c : CallbackConvertors()) {
        SCOPED_TRACE(std::string(c.target));
        const lang::ShapeRef& wraps = c.wraps();
        const Value result = ResultFor(wraps->Result().Name());
        std::vector<std::vector<Value>> calls;
        auto record = [&](std::span<const Value> args) {
            calls.emplace_back(args.begin(), args.end());
            return result;
        };
        const MulticastDelegate act =
            MulticastDelegate::Create(wraps, nullptr, lang::FunctionId::Unique(), record);
        const MulticastDelegate converted = c.convert(act);
        EXPECT_TRUE(converted.GetShape() == *wraps);
        EXPECT_EQ(c.convert(act), converted);
        for (bool nulls : {false, true}) {
            const Args args = ArgsFor(*d, *wraps, nulls);
            calls.clear();
            EXPECT_EQ(converted.Invoke(args.values), result);
            ASSERT_EQ(calls.size(), 1u);
            EXPECT_EQ(calls[0], args.values);
        }

        const Args args = ArgsFor(*d, *wraps);
        EXPECT_THROW(c.convert(MulticastDelegate()).Invoke(args.values), lang::NullReferenceError);
        const auto nearMiss = std::make_shared<const lang::Shape>(
            lang::TypeDesc::Named(wraps->Result().IsVoid() ? "int" : "void"),
            std::vector<lang::TypeDesc>(wraps->Parameters().begin(), wraps->Parameters().end()));
        calls.clear();
        const MulticastDelegate other =
            c.convert(MulticastDelegate::Create(nearMiss, nullptr, lang::FunctionId::Unique(), record));
        EXPECT_THROW(other.Invoke(args.values), lang::InvalidCastError);
        EXPECT_TRUE(calls.empty());
    }
}

// Guards the typed callback targets as host code uses them on converted script functions: the argument
// order of the log-message, advertising-identifier and list-renderer callbacks, the list source's null
// for one index, and two hand-overs of one function comparing equal (so a list can remove the second).
TEST_F(DelegateRegisterTest, ConvertedScriptFunctionsServeTheTypedTargets) {
    const Ref<vm::Domain> d = Boot();
    namespace E = engine::callbacks;
    namespace U = packages::ui::callbacks;
    auto handOver = [&](std::string_view target) -> const MulticastDelegate& {
        const std::size_t row = RowOf(*d, target);
        Probe(*d, "HandOver", {Value(Text(HookName(row))), Value()});
        return Kept(row);
    };
    const auto widget = std::make_shared<packages::ui::Widget>();
    decltype(E::kLogMessage)::DelegateType::From(handOver(E::kLogMessage.name))
        .Invoke(Text("message"), Text("trace"), 1);
    EXPECT_EQ(Take(*d), "(message trace 1)");
    decltype(E::kAdvertisingIdentifier)::DelegateType::From(handOver(E::kAdvertisingIdentifier.name))
        .Invoke(Text("id"), true, Text());
    EXPECT_EQ(Take(*d), "(id true nil)");
    decltype(U::kListItemRenderer)::DelegateType::From(handOver(U::kListItemRenderer.name)).Invoke(4, widget);
    EXPECT_EQ(Take(*d), "(4 <UI.Widget>)");

    const std::size_t source = RowOf(*d, U::kListItemProvider.name);
    Probe(*d, "HandOverItemSource", {Value(Text(HookName(source)))});
    const auto provider = decltype(U::kListItemProvider)::DelegateType::From(Kept(source));
    EXPECT_EQ(provider.Invoke(2), Text("item2"));
    EXPECT_TRUE(provider.Invoke(3).IsNull());

    const std::size_t start = RowOf(*d, lang::callbacks::kThreadStart.name);
    Probe(*d, "HandOverTwice", {Value(Text(HookName(start)))});
    const auto& twice = seen().kept[HookName(start)];
    ASSERT_EQ(twice.size(), 2u);
    EXPECT_EQ(twice[0], twice[1]);
    const MulticastDelegate other = lang::Delegate<void()>([] {}).Erased();
    EXPECT_EQ(MulticastDelegate::Remove(MulticastDelegate::Combine(other, twice[0]), twice[1]), other);
}

// Guards the thread-start target off the main thread: the converted delegate runs its script function on
// the thread that invokes it while the main thread calls the same domain; the domain's lock keeps them
// apart and no call is lost.
TEST_F(DelegateRegisterTest, ThreadStartRunsOnItsOwnThreadBesideTheMainThread) {
    const Ref<vm::Domain> d = Boot();
    const std::size_t row = RowOf(*d, lang::callbacks::kThreadStart.name);
    Probe(*d, "HandOverTicker", {Value(Text(HookName(row)))});
    const auto entry = decltype(lang::callbacks::kThreadStart)::DelegateType::From(Kept(row));
    ASSERT_TRUE(entry);
    seen().marks.clear();
    constexpr int kRounds = 200;
    std::thread::id worker;
    std::thread t([&] {
        worker = std::this_thread::get_id();
        for (int i = 0; i < kRounds; ++i) {
            entry.Invoke();
        }
    });
    for (int i = 0; i < kRounds; ++i) {
        Probe(*d, "Tick", {});
    }
    t.join();
    EXPECT_EQ(d->Invoke("Fixture.Probe", "Ticks", {}, {}), Value(std::int32_t{2 * kRounds}));
    std::lock_guard lock(seen().marksMutex);
    EXPECT_EQ(std::count(seen().marks.begin(), seen().marks.end(), worker), kRounds);
    EXPECT_EQ(std::count(seen().marks.begin(), seen().marks.end(), std::this_thread::get_id()), kRounds);
}

}  // namespace
}  // namespace gh::bridges::test
