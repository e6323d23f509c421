// Faults where C++ meets Lua: a finalizer that calls the host in the middle of a push, allocations that fail
// at any point of an entry, and a host comparison that throws under a script's `==`.
#include <gmock/gmock.h>

#include <lua.hpp>

#include <functional>
#include <mutex>

#include "platform/vm/Errors.hpp"
#include "tests/platform/vm/VmFixture.hpp"

namespace gh::vm::test {
namespace {

using lang::Text;
using lang::TypeDesc;
using lang::Value;

constexpr std::string_view kEight = "\x01\x02\x03\x04\x05\x06\x07\x08";

// Test.Probe: static calls a finalizer and a loop can make.
struct Probe : lang::Object {
    static std::int64_t pings;
    static void Ping() { ++pings; }
    static lang::Bytes Eight() { return lang::Bytes::From(kEight); }
    static Text Words() { return Text(std::string(64, 'w')); }
};
std::int64_t Probe::pings = 0;

// Test.Touchy: an object whose comparison throws.
struct Touchy : lang::Object {
    bool Equals(const Object&) const override {
        throw lang::NotSupportedError("Failed to compare 'Test.Touchy': it refuses to be compared.");
    }
};

void RegisterProbeClasses() {
    RegisterTestClasses();
    static std::once_flag once;
    std::call_once(once, [] {
        HostReflection& r = HostReflection::Global();
        r.Register<Probe>("Test.Probe")
            .Method("Ping", &Probe::Ping)
            .Method("Eight", &Probe::Eight)
            .Method("Words", &Probe::Words);
        r.Register<Touchy>("Test.Touchy").Constructor<>();
    });
}

class BoundaryFaultTest : public DomainFixture {
  protected:
    void SetUp() override {
        RegisterProbeClasses();
        DomainFixture::SetUp();
    }
};

// Guards the pushed result against a finalizer that calls the host while the result's userdata is made:
// every array reaches the script whole.
TEST_F(BoundaryFaultTest, FinalizerCallingTheHostDoesNotEmptyAPushedArray) {
    Probe::pings = 0;
    Value bad = domain->RunSource(R"(
        local P = import('Test.Probe')
        local dying = { __gc = function() P.Ping() end }
        local function whole(b) return b.Length == 8 and b[0] == 1 and b[3] == 4 and b[7] == 8 end
        local bad = 0
        for i = 1, 200000 do
            setmetatable({}, dying)
            local ok, good = pcall(whole, P.Eight())
            if not (ok and good) then bad = bad + 1 end
        end
        return bad)",
                                  "probe");
    EXPECT_EQ(bad.Get<std::int32_t>(), 0) << "arrays that reached the script empty or wrong";
    EXPECT_GT(Probe::pings, 0) << "no finalizer ran: the probe proved nothing";
}

// Guards the boundary of __eq: a host Equals that throws reaches a script's pcall as a carried error and
// the host as the same C++ type, instead of unwinding through Lua's frames.
TEST_F(BoundaryFaultTest, ThrowingHostEqualsSurfacesAsTheCarriedError) {
    Value seen = domain->RunSource(R"(
        local T = import('Test.Touchy')
        local a, b = T(), T()
        local ok, err = pcall(function() return a == b end)
        return tostring(ok) .. '|' .. tostring(type(err) ~= 'string' and err.kind) .. '|' ..
               tostring(type(err) ~= 'string' and err.message))",
                                   "probe");
    EXPECT_EQ(seen, Value(Text("false|NotSupportedError|Failed to compare 'Test.Touchy': it refuses to be "
                               "compared.")));
    EXPECT_THROW(domain->RunSource("local T = import('Test.Touchy'); return T() == T()", "probe"),
                 lang::NotSupportedError);
    EXPECT_EQ(domain->RunSource("return 2 + 3", "probe"), Value(std::int32_t{5}));
}

// --- Failing allocations ---

// Wraps a state's allocator while it lives: counts the allocations that grow memory and, armed with
// `failFrom`, refuses that one and every later growth. Lua retries a refused allocation after an emergency
// collection, so a single refusal is mostly absorbed; memory that stays short makes the failure surface.
// Frees and shrinks always pass (Lua requires them to succeed).
class AllocatorFault {
  public:
    AllocatorFault(lua_State* L, std::size_t failFrom) : L_(L), failFrom_(failFrom) {
        inner_ = lua_getallocf(L, &innerUd_);
        lua_setallocf(L, &Alloc, this);
    }
    ~AllocatorFault() { lua_setallocf(L_, inner_, innerUd_); }
    AllocatorFault(const AllocatorFault&) = delete;
    AllocatorFault& operator=(const AllocatorFault&) = delete;
    std::size_t Growths() const { return growths_; }

  private:
    static void* Alloc(void* ud, void* ptr, std::size_t osize, std::size_t nsize) {
        auto* self = static_cast<AllocatorFault*>(ud);
        bool grows = nsize > (ptr ? osize : 0);  // without a block, osize is a type tag
        if (grows && ++self->growths_ >= self->failFrom_ && self->failFrom_ != 0) {
            return nullptr;
        }
        return self->inner_(self->innerUd_, ptr, osize, nsize);
    }
    lua_State* L_;
    std::size_t failFrom_;
    std::size_t growths_ = 0;
    lua_Alloc inner_ = nullptr;
    void* innerUd_ = nullptr;
};

const lang::Bytes& GameImage() {
    static const lang::Bytes image = CompileFixture("game.lua", "Game.dll");
    return image;
}

void LoadGame(Domain& d) {
    d.LoadChunk(GameImage(), "Game.dll");
}

// Script methods that call the host and return what allocates on the way back.
void LoadCalls(Domain& d) {
    LoadGame(d);
    d.Delegates().RegisterFunctionDelegate({TypeDesc::Named("int")}, TypeDesc::Named("int"));
    d.RunSource(R"lua(
        local P = import('Test.Probe')
        local Calls = class "Test.Calls" {}
        Calls.static.Words = sig({}, "string", function() return P.Words() end)
        Calls.static.Eight = sig({}, "byte[]", function() return P.Eight() end)
        Calls.static.Apply = sig({}, "int", function()
            return import('Test.Events').Apply(function(x) return x * 3 end, 14)
        end)
        Calls.static.Tripler = sig({}, "int(int)", function() return function(x) return 3 * x end end))lua",
                "calls");
}

Value BytesAsText(const Value& v) {
    return Value(Text(v.Get<lang::Bytes>().AsStringView()));
}

const std::string kLongName(48, 'k');  // longer than Lua interns: every push of it allocates
const Text kLongText(std::string(80, 't'));

constexpr int kManyResults = 40;

using Operation = std::function<Value()>;

struct EntryPoint {
    const char* name;
    // Runs with the allocator passing and returns the operation under test.
    std::function<Operation(Ref<Domain>&)> prepare;
    Value expected;  // the operation's result when nothing fails
};

void PrintTo(const EntryPoint& e, std::ostream* os) {
    *os << e.name;
}

const std::vector<Value> kConcatArgs = {Text(std::string(50, 'a')), Text(std::string(50, 'b'))};
const Text kConcatResult(std::string(50, 'a') + std::string(50, 'b'));

const EntryPoint kEntryPoints[] = {
    {"LoadChunk",
     [](Ref<Domain>& d) -> Operation {
         return [&d] {
             LoadGame(*d);
             return Value(d->FindType("Game.Hero") != nullptr);
         };
     },
     Value(true)},
    {"InvokeByHandle",
     [](Ref<Domain>& d) -> Operation {
         LoadGame(*d);
         Ref<Method> concat = d->FindType("Starter.Entry")->GetMethod("Concat", 2);
         return [&d, concat] { return d->Invoke(concat, {}, kConcatArgs); };
     },
     Value(kConcatResult)},
    {"InvokeByNames",
     [](Ref<Domain>& d) -> Operation {
         LoadGame(*d);
         return [&d] { return d->Invoke("Starter.Entry", "Concat", {}, kConcatArgs); };
     },
     Value(kConcatResult)},
    {"Instantiate",
     [](Ref<Domain>& d) -> Operation {
         LoadGame(*d);
         return [&d] {
             Ref<ScriptObject> hero = d->Instantiate("Game.Hero", std::vector<Value>{std::int32_t{50}});
             return Value(Text(hero ? hero->Type()->FullName() : "null"));
         };
     },
     Value(Text("Game.Hero"))},
    {"GetField",
     [](Ref<Domain>& d) -> Operation {
         LoadGame(*d);
         Ref<ScriptObject> plain = d->Instantiate("Game.Plain");
         plain->SetField(kLongName, Value(kLongText));
         return [plain] { return plain->GetField(kLongName); };
     },
     Value(kLongText)},
    {"SetField",
     [](Ref<Domain>& d) -> Operation {
         LoadGame(*d);
         Ref<ScriptObject> plain = d->Instantiate("Game.Plain");
         return [plain] {
             plain->SetField(kLongName, Value(kLongText));
             plain->SetField("tag", Value(kLongText));
             return Value(true);
         };
     },
     Value(true)},
    // Results converted on the host side make registry references: enough of them that the registry grows.
    {"ResultsAsScriptObjects",
     [](Ref<Domain>& d) -> Operation {
         LoadGame(*d);
         return [&d] {
             std::vector<Ref<ScriptObject>> heroes;
             std::vector<Value> args = {std::int32_t{9}};
             for (int i = 0; i < kManyResults; ++i) {
                 heroes.push_back(d->Invoke("Game.Hero", "Make", {}, args).GetObject<ScriptObject>());
             }
             return Value(heroes.back()->GetField("hp"));
         };
     },
     Value(std::int32_t{9})},
    {"ScriptFunctionsToDelegatesAndInvoke",
     [](Ref<Domain>& d) -> Operation {
         LoadCalls(*d);
         return [&d] {
             std::vector<lang::MulticastDelegate> triplers;
             std::int32_t sum = 0;
             std::vector<Value> args = {std::int32_t{1}};
             for (int i = 0; i < kManyResults; ++i) {
                 Value f = d->Invoke("Test.Calls", "Tripler", {}, {});
                 triplers.push_back(lang::MulticastDelegate::FromObject(f.Get<lang::ObjectRef>()));
                 sum += triplers.back().Invoke(args).Get<std::int32_t>();
             }
             return Value(sum);
         };
     },
     Value(std::int32_t{3 * kManyResults})},
    {"HostCallTakingADelegate",
     [](Ref<Domain>& d) -> Operation {
         LoadCalls(*d);
         return [&d] { return d->Invoke("Test.Calls", "Apply", {}, {}); };
     },
     Value(std::int32_t{42})},
    {"HostCallReturningText",
     [](Ref<Domain>& d) -> Operation {
         LoadCalls(*d);
         return [&d] { return d->Invoke("Test.Calls", "Words", {}, {}); };
     },
     Value(Probe::Words())},
    {"HostCallReturningBytes",
     [](Ref<Domain>& d) -> Operation {
         LoadCalls(*d);
         return [&d] { return BytesAsText(d->Invoke("Test.Calls", "Eight", {}, {})); };
     },
     Value(Text(kEight))},
    {"Prewarm",
     [](Ref<Domain>& d) -> Operation {
         LoadGame(*d);
         return [&d] {
             d->Prewarm("Game.Boss", true);
             return Value(d->IsPrepared("Game.Boss"));
         };
     },
     Value(true)},
};

// One try: a fresh domain prepared with the allocator passing, the operation with allocations refused
// from `failFrom` on (0: none), then the checks with the allocator restored. Returns the growths counted.
std::size_t TryEntry(const EntryPoint& e, std::size_t failFrom) {
    Ref<Domain> d = Domain::Create();
    Operation op = e.prepare(d);
    std::string where = std::string(e.name) + ", allocations refused from " + std::to_string(failFrom);
    std::size_t growths = 0;
    {
        AllocatorFault fault(LuaStateOf(*d), failFrom);
        try {
            Value result = op();
            EXPECT_EQ(result, e.expected) << where;
        } catch (const lang::Error&) {
            EXPECT_NE(failFrom, 0u) << where << ": raised with nothing refused";
        } catch (const std::exception& x) {
            ADD_FAILURE() << where << ": raised " << typeid(x).name() << ": " << x.what();
        }
        growths = fault.Growths();
    }
    EXPECT_EQ(d->StackDepth(), 0) << where << ": Lua stack left unbalanced";
    try {
        EXPECT_EQ(d->RunSource("return 2 + 3", "after"), Value(std::int32_t{5})) << where;
    } catch (const lang::Error&) {
        // cleanly refused
    }
    return growths;
}

class AllocationFailureTest : public ::testing::TestWithParam<EntryPoint> {
  protected:
    void SetUp() override { RegisterProbeClasses(); }
};

// Guards every entry against a Lua allocation failing at any point: it either succeeds or raises the
// layer's error, and never aborts, leaks, unbalances the stack or breaks the domain.
TEST_P(AllocationFailureTest, FailedAllocationRaisesAndLeavesTheDomainSound) {
    const EntryPoint& e = GetParam();
    std::size_t total = TryEntry(e, 0);
    ASSERT_GT(total, 0u) << e.name << " allocates nothing: the sweep would prove nothing";
    std::size_t stride = total > 300 ? std::max<std::size_t>(1, (total - 300) / 100) : 1;
    for (std::size_t n = 1; n <= total; n += n < 300 ? 1 : stride) {
        TryEntry(e, n);
        if (HasFailure()) {  // the first refusal that breaks the entry says enough
            return;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EntryPoints, AllocationFailureTest, ::testing::ValuesIn(kEntryPoints),
                         [](const ::testing::TestParamInfo<EntryPoint>& p) { return p.param.name; });

}  // namespace
}  // namespace gh::vm::test
