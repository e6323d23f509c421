// The keep list: PreventCodeClip's inert start and its 379 objects read back through the private
// helper, the table of instantiations it fills, and scripts using each kind of container (the
// preferences' tables included), awaiting a worker task and a delay, and meeting the containers' errors.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bridges/AdaptorRegister.hpp"
#include "bridges/BridgesRegistration.hpp"
#include "bridges/HostRedirectionRegister.hpp"
#include "bridges/PreventCodeClip.hpp"
#include "platform/engine/AudioSource.hpp"
#include "platform/engine/SceneObject.hpp"
#include "platform/json/JsonMapper.hpp"
#include "platform/lang/Task.hpp"
#include "platform/vm/Collections.hpp"
#include "platform/vm/Domain.hpp"
#include "services/TemporaryPrefs.hpp"
#include "tests/support/EngineFixture.hpp"

namespace gh::bridges {

// Checks the keep list from two sides: C++ tests read the made objects back by their runtime type
// name, and Lua scripts use the registered instantiations. The plain tests need only
// RegisterBridgeTypes, while the fixture tests also need a started player and a fresh script
// domain. TypeOf links an object to its entry in the instantiation table, which gives its kind,
// full name and type arguments. The last two tests run real frames with short sleeps between them,
// because awaited work resumes only while the player runs frames. Scripts report through assert,
// so a failure reaches C++ as an exception from RunSource.
struct PreventCodeClipAccess {
    static lang::Ref<lang::List<lang::Value>> ValueTypes() { return PreventCodeClip::MakeValueTypes(); }
};

namespace test {
namespace {

using lang::Ref;
using lang::Value;

// The instantiation an object of the keep list was made as.
const vm::CollectionType& TypeOf(const Value& v) {
    // The lookup goes by the object's class and then by that class's full name, so `v` must hold a
    // non-null object whose class is registered.
    const vm::HostClass* cls = vm::HostReflection::Global().ClassOf(*v.Get<lang::ObjectRef>());
    const vm::CollectionType* type = vm::FindInstantiation(cls->FullName());
    EXPECT_NE(type, nullptr) << cls->FullName();
    return *type;
}

// Guards the inert start: with `sd` false, Start touches nothing (there is no player, so finding a
// scene object would raise).
TEST(KeepList, StartOnANewInstanceDoesNothing) {
    RegisterBridgeTypes();
    auto clip = std::make_shared<PreventCodeClip>();
    EXPECT_FALSE(clip->sd);
    EXPECT_NO_THROW(clip->Start());
}

// Guards the list's contents: the counts per kind, the block order at each block's first item, the
// values the tuples hold, and the types that must not be there (a list of uint, a container or tuple
// repeating a type).
TEST(KeepList, ValueTypesMakesTheBlocksInOrder) {
    RegisterBridgeTypes();
    Ref<lang::List<Value>> list = PreventCodeClipAccess::ValueTypes();
    // 379 is 180 + 30 + 7 + 6 + 156, the counts per kind checked below. It is an ASSERT because
    // the later checks index up to 378.
    ASSERT_EQ(list->Count(), 379);
    std::map<vm::CollectionKind, int> counts;
    std::set<std::string> names;
    for (const Value& v : list->Items()) {
        counts[TypeOf(v).kind]++;
        names.insert(TypeOf(v).fullName);
    }
    // A set drops repeated names, so its size equals the list's count only if no two objects share
    // an instantiation.
    EXPECT_EQ(names.size(), 379u) << "each object is of its own type";
    using K = vm::CollectionKind;
    // The counts follow from six element types: int, long, float, double, object and IntEnum.
    // Ordered pairs without repeats give 6 * 5 = 30, and triples 6 * 5 * 4 = 120. Dictionaries are
    // 30 plain + 30 keyed by pairs + 120 keyed by triples = 180; tuples are 6 + 30 + 120 = 156.
    // Hash sets number seven because uint joins the six.
    EXPECT_EQ(counts, (std::map<K, int>{{K::Dictionary, 180},
                                        {K::SortedDictionary, 30},
                                        {K::HashSet, 7},
                                        {K::List, 6},
                                        {K::Tuple, 156}}));
    // Each index is the sum of the block sizes before it: the hash sets start at 180 + 30 = 210,
    // the lists at 210 + 7 = 217, the 1-tuples at 223, the pairs at 223 + 6 = 229 and the triples
    // at 229 + 30 = 259. Changing the element types or a block's size moves every later index.
    const std::pair<int, const char*> firsts[] = {
        {0, "Collections.Dictionary<int,long>"},
        {29, "Collections.Dictionary<IntEnum,object>"},
        {30, "Collections.Dictionary<Lang.Tuple<int,long>,object>"},
        {60, "Collections.Dictionary<Lang.Tuple<int,long,float>,object>"},
        {179, "Collections.Dictionary<Lang.Tuple<IntEnum,object,double>,object>"},
        {180, "Collections.SortedDictionary<int,long>"},
        {210, "Collections.HashSet<int>"},
        {211, "Collections.HashSet<uint>"},
        {216, "Collections.HashSet<IntEnum>"},
        {217, "Collections.List<int>"},
        {222, "Collections.List<IntEnum>"},
        {223, "Lang.Tuple<int>"},
        {229, "Lang.Tuple<int,long>"},
        {259, "Lang.Tuple<int,long,float>"},
        {378, "Lang.Tuple<IntEnum,object,double>"},
    };
    for (const auto& [at, name] : firsts) {
        EXPECT_EQ(TypeOf(list->At(at)).fullName, name) << at;
    }
    // Unpacks a boxed tuple into a vector, so that a whole tuple is compared at once, size
    // included.
    auto items = [](const Value& v) {
        auto t = v.GetObject<lang::BoxedTuple>();
        std::vector<Value> out;
        for (std::int32_t i = 0; i < t->Size(); ++i) {
            out.push_back(t->ItemAt(i));
        }
        return out;
    };
    // Each expected item is written in its own element type: a 32-bit 1, a 64-bit 1 and a float.
    EXPECT_EQ(items(list->At(259)), (std::vector<Value>{Value(1), Value(std::int64_t{1}), Value(1.0f)}));
    EXPECT_EQ(items(list->At(378)), (std::vector<Value>{Value(0), Value(), Value(1.0)}))
        << "IntEnum.A, null, 1.0";
    // The 1-tuples start at 223 and object is the fifth element type, hence 223 + 4 = 227.
    EXPECT_EQ(items(list->At(227)), (std::vector<Value>{Value()})) << "the 1-tuple of object";
    for (const Value& v : list->Items()) {
        const vm::CollectionType& t = TypeOf(v);
        EXPECT_NE(t.fullName, "Collections.List<uint>");
        // Duplicates collapse in the set, so <int,int> would leave one distinct name against two
        // arguments and fail.
        std::set<std::string> distinct(t.arguments.begin(), t.arguments.end());
        EXPECT_EQ(distinct.size(), t.arguments.size()) << t.fullName << " repeats a type";
        // Only the two dictionary kinds are checked for being empty; tuples hold items by design.
        if (t.kind == K::Dictionary || t.kind == K::SortedDictionary) {
            EXPECT_EQ(v.GetObject<lang::BoxedDictionary>()->Count(), 0) << t.fullName;
        }
    }
}

// Guards the table's edge: a name outside it is refused, from C++ and from a script, with the
// instantiation named.
TEST(KeepList, MissingInstantiationIsNamed) {
    RegisterBridgeTypes();
    // Two of these names repeat a type argument, and string is not among the hash set element
    // types.
    for (const char* missing :
         {"Collections.Dictionary<int,int>", "Collections.HashSet<string>", "Lang.Tuple<int,int>"}) {
        try {
            vm::CreateInstance(missing);
            // Reached only when nothing was thrown. It records the failure without stopping, so
            // the remaining names are still tried.
            ADD_FAILURE() << missing;
        } catch (const lang::InvalidOperationError& e) {
            EXPECT_EQ(std::string(e.what()), "Failed to create '" + std::string(missing) +
                                                 "': the instantiation is not registered.");
        }
    }
    Ref<vm::Domain> d = vm::Domain::Create();
    try {
        // The import alone must raise; the script never calls the imported type.
        d->RunSource("local D = import 'Collections.Dictionary<int,int>'", "missing");
        ADD_FAILURE() << "imported a missing instantiation";
    } catch (const std::exception& e) {
        // Searches for the message instead of comparing the whole text, so anything the script
        // layer puts around it does not matter.
        EXPECT_NE(
            std::string(e.what()).find(
                "Failed to import 'Collections.Dictionary<int,int>': the instantiation is not registered."),
            std::string::npos)
            << e.what();
    }
    d->Close();
}

// Scripts against the containers, each case asserting in Lua; a failed assert fails the run.
struct ScriptCase {
    // Passed to RunSource beside the source, and printed when the case fails.
    const char* what;
    const char* source;
};

// All cases run in one domain, so each keeps its variables local. In the first, set_Item replaces
// the 10 stored under key 1 with 11, whereas Add on a present key raises ArgumentError, as the
// last case shows. 1 << 40 does not fit in 32 bits, so it proves that long values cross whole. In
// the last case the sorted dictionary accepts the key 1 and refuses "one", which cannot be ordered
// against it.
const ScriptCase kScripts[] = {
    {"dictionary: add, keys, remove, iterate", R"(
        local d = (import "Collections.Dictionary<int,long>")()
        d:Add(1, 10); d:set_Item(2, 1 << 40); d:set_Item(1, 11)
        assert(d.Count == 2 and d:get_Item(1) == 11 and d:get_Item(2) == 1 << 40)
        assert(d:ContainsKey(2) and not d:ContainsKey(3))
        assert(d:Remove(2) and not d:Remove(2) and d.Count == 1)
        local e, n = d:GetEnumerator(), 0
        while e:MoveNext() do n = n + 1; assert(e.Current.Key == 1 and e.Current.Value == 11) end
        assert(n == 1); d:Clear(); assert(d.Count == 0))"},
    {"sorted dictionary iterates in key order; enum values cross as ints", R"(
        local d = (import "Collections.SortedDictionary<double,IntEnum>")()
        d:Add(2.5, 1); d:Add(-1.0, 0); d:Add(0.5, 1)
        local e, keys = d:GetEnumerator(), {}
        while e:MoveNext() do keys[#keys + 1] = e.Current.Key end
        assert(keys[1] == -1.0 and keys[2] == 0.5 and keys[3] == 2.5 and d:get_Item(2.5) == 1))"},
    {"tuples: items, equality as keys", R"(
        local T = import "Lang.Tuple<int,long,float>"
        local t = T(1, 2, 3.5)
        assert(t.Item1 == 1 and t.Item2 == 2 and t.Item3 == 3.5)
        local d = (import "Collections.Dictionary<Lang.Tuple<int,long,float>,object>")()
        d:Add(t, "first")
        assert(d:ContainsKey(T(1, 2, 3.5)) and d:get_Item(T(1, 2, 3.5)) == "first" and not d:ContainsKey(T(1, 2, 4))))"},
    {"hash set and list over the element set", R"(
        local s = (import "Collections.HashSet<uint>")()
        assert(s:Add(7) and not s:Add(7) and s:Contains(7) and s.Count == 1 and s:Remove(7) and s.Count == 0)
        local o = (import "Collections.HashSet<object>")()
        assert(o:Add(nil) and o:Add("x") and o:Add(1) and not o:Add("x") and o.Count == 3)
        local l = (import "Collections.List<IntEnum>")()
        l:Add(1); l[0] = 0; assert(l[0] == 0 and l.Count == 1))"},
    {"concurrent queue and dictionary", R"(
        local q = (import "Collections.Concurrent.ConcurrentQueue<string>")()
        assert(q.IsEmpty and q:TryDequeue() == nil)
        q:Enqueue("a"); q:Enqueue("b")
        assert(q.Count == 2 and q:TryPeek() == "a" and q:TryDequeue() == "a" and q:TryDequeue() == "b" and q.IsEmpty)
        local d = (import "Collections.Concurrent.ConcurrentDictionary<Lang.Type,object>")()
        local Q = import "Collections.Concurrent.ConcurrentQueue<string>"
        assert(d:TryAdd(Q, 1) and not d:TryAdd(Q, 2) and d:get_Item(Q) == 1 and d:TryRemove(Q) and d.IsEmpty)
        local types = (import "Collections.Concurrent.ConcurrentQueue<Lang.Tuple<Lang.Type,byte[]>>")()
        types:Enqueue((import "Lang.Tuple<Lang.Type,byte[]>")(Q, bytes.new(2)))
        assert(types:TryDequeue().Item1 == Q))"},
    {"the preference tables are dictionaries", R"(
        local P = import "TemporaryPrefs"
        P.Set("n", 5); P.Set("f", true); P.Set("t", "text")
        assert(P.prefsInt:get_Item("n") == 5 and P.prefsBoolean:get_Item("f") and P.prefsString:get_Item("t") == "text")
        P.prefsInt:set_Item("m", 6)
        assert(P.GetInt("m", 0) == 6 and P.prefsObject.Count == 0 and tostring(P.prefsInt) == "Collections.Dictionary<string,int>"))"},
    {"the containers' errors", R"(
        local function kind(f) local ok, e = pcall(f); assert(not ok, "no error"); return e.kind end
        local d = (import "Collections.Dictionary<string,object>")()
        d:Add("k", 1)
        assert(kind(function() return d:get_Item("absent") end) == "KeyNotFoundError")
        assert(kind(function() d:Add("k", 2) end) == "ArgumentError")
        assert(kind(function() d:set_Item(nil, 1) end) == "ArgumentNullError")
        assert(kind(function() d:ContainsKey(nil) end) == "ArgumentNullError")
        local c = (import "Collections.Concurrent.ConcurrentDictionary<string,object>")()
        assert(kind(function() c:TryAdd(nil, 1) end) == "ArgumentNullError")
        assert(kind(function() (import "Collections.List<IntEnum>")():RemoveAt(0) end) == "IndexOutOfRangeError")
        local s = (import "Collections.SortedDictionary<object,int>")()
        s:Add(1, 1)
        assert(kind(function() s:Add("one", 2) end) == "ArgumentError"))"},
};

// Gives each test a running player and a new domain with the redirections and adaptors installed.
class KeepListScripts : public engine::testkit::EngineFixture {
  protected:
    void SetUp() override {
        RegisterBridgeTypes();
        // These tables are static and outlive a single test, so entries left by an earlier one are
        // removed first.
        services::TemporaryPrefs::prefsInt->Clear();
        services::TemporaryPrefs::prefsBoolean->Clear();
        services::TemporaryPrefs::prefsString->Clear();
        StartPlayer();
        domain = vm::Domain::Create();
        // The registrations go into the new domain before a test runs its first script there.
        json::RegisterRedirections(domain);
        std::make_shared<HostRedirectionRegister>()->Register(domain);
        AdaptorRegister().Register(domain);
    }
    void TearDown() override {
        // Must be read before Close. A depth of 0 means that each script run, failing calls
        // included, left nothing on the domain's stack.
        EXPECT_EQ(domain->StackDepth(), 0);
        domain->Close();
    }
    Ref<vm::Domain> domain;
};

// Guards the members scripts reach, kind by kind, and the error kinds they raise.
TEST_F(KeepListScripts, EachKindWorksFromAScript) {
    for (const ScriptCase& c : kScripts) {
        // A failing case does not stop the loop, so one run reports every broken kind.
        EXPECT_NO_THROW(domain->RunSource(c.source, c.what)) << c.what;
    }
}

// Guards Start's steps, were `sd` set: the audio player of the object named "" gets no clip, plays and
// plays no clip once, and both asynchronous methods hold the instance until their task and their
// 100 ms delay have passed, then let it go.
TEST_F(KeepListScripts, StartedClipRunsItsStepsAndLetsGoAfterTheDelay) {
    Ref<engine::AudioSource> audio =
        engine::SceneObject::Create(lang::Text(""))->AddComponent<engine::AudioSource>();
    // A real clip is set first; otherwise the null check after Start would pass even if Start
    // never touched the player.
    audio->SetClip(std::make_shared<engine::AudioClip>());
    auto clip = std::make_shared<PreventCodeClip>();
    clip->sd = true;
    // Taken before Start, so the measured span cannot come out shorter than the delay that begins
    // inside it.
    const auto start = std::chrono::steady_clock::now();
    clip->Start();
    // No frame has run yet, so these three checks cover what Start does before it returns.
    EXPECT_EQ(audio->Clip(), nullptr);
    EXPECT_TRUE(audio->IsPlaying());
    // One null entry, not an empty list: the one-time play did happen, with no clip.
    EXPECT_EQ(audio->PlayedOnce(), (std::vector<Ref<engine::AudioClip>>{nullptr}));
    // A weak pointer watches the instance without owning it. Once `clip` is reset, only the
    // asynchronous methods can keep it alive.
    std::weak_ptr<PreventCodeClip> held = clip;
    clip.reset();
    EXPECT_FALSE(held.expired()) << "the asynchronous methods hold it";
    // The sleeps add up to at least 200 * 2 = 400 ms, well past the 100 ms delay, and the loop
    // ends as soon as the instance is gone.
    for (int frame = 0; frame < 200 && !held.expired(); ++frame) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        player.RunFrames(1);
    }
    EXPECT_TRUE(held.expired());
    // The lower bound catches a delay that was skipped or cut short, which the expiry check alone
    // would let through.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
    EXPECT_TRUE(failures.empty());
}

// Test.KeepWork.Later(): a host method that gives a worker task.
struct KeepWork : lang::Object {
    static Ref<lang::Task<void>> Later() {
        // The sleep runs on the worker, so the task takes a moment to finish without blocking the
        // main thread.
        return lang::Task<void>::Run([] { std::this_thread::sleep_for(std::chrono::milliseconds(2)); });
    }
};

// Guards the asynchronous road a script method takes with the language library: it awaits a worker task
// and then a delay, and resumes on the main thread after each.
TEST_F(KeepListScripts, ScriptAwaitsATaskAndADelay) {
    static std::once_flag once;
    // The reflection registry is global to the process, so the class is registered once even if
    // the test is repeated. It has to be there before the script imports it.
    std::call_once(once, [] {
        vm::HostReflection::Global().Register<KeepWork>("Test.KeepWork").Method("Later", &KeepWork::Later);
    });
    // `step` moves from 0 to 1 when the task is awaited, to 2 when the delay is awaited and to 3
    // at the end. Each resume enters MoveNext again, and GetResult closes the finished await
    // before the next begins. `awaiting` is deliberately global, since the polling chunk below
    // reads it in a separate run.
    domain->RunSource(R"(
        local Task = import "Tasks.Task"
        local Await = class("Game.Await", "object", { "Tasks.IAsyncStateMachine" }) {
            fields = { step = { "int", 0 }, builder = { "object", nil }, awaiter = { "object", nil } },
        }
        function Await:MoveNext()
            if self.step == 0 then
                self.step = 1
                self.awaiter = import("Test.KeepWork").Later():GetAwaiter()
                self.builder:AwaitOnCompleted(self.awaiter, self)
                return
            end
            self.awaiter:GetResult()
            if self.step == 1 then
                self.step = 2
                self.awaiter = Task.Delay(30):GetAwaiter()
                self.builder:AwaitOnCompleted(self.awaiter, self)
                return
            end
            self.step = 3
            self.builder:SetResult()
        end
        function Await:SetStateMachine(m) end
        awaiting = Await()
        awaiting.builder = import("Tasks.AsyncVoidMethodBuilder").Create()
        awaiting.builder:Start(awaiting)
        assert(awaiting.step == 1, "resumes in a later frame")
    )",
                      "await");
    std::vector<Value> steps;
    // At least 100 * 2 = 200 ms of waiting leaves ample room for the 30 ms delay. Each pass runs
    // one frame, in which finished awaits can resume.
    for (int frame = 0; frame < 100 && steps.size() < 2; ++frame) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        player.RunFrames(1);
        Value step = domain->RunSource("return awaiting.step", "step");
        // The first entry is the first value other than 1, and the second is taken only at 3.
        // Readings of 1, 1, 2, 2, 3 give {2, 3}; a delay that did not wait could show 3 first and
        // give {3, 3}, and a script stuck at 1 leaves the vector empty.
        if (steps.empty() ? step != Value(1) : step == Value(3)) {
            steps.push_back(step);
        }
    }
    EXPECT_EQ(steps, (std::vector<Value>{Value(2), Value(3)})) << "the task, then the delay";
    EXPECT_TRUE(failures.empty());
}

}  // namespace
}  // namespace test
}  // namespace gh::bridges
