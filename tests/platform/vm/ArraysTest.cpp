// Host arrays and lists in scripts: making, indexing, conversion on write, errors, identity, host round
// trips, and the instantiation table.
#include <gmock/gmock.h>

#include <mutex>

#include "platform/vm/Collections.hpp"
#include "tests/platform/vm/VmFixture.hpp"

namespace gh::vm::test {
namespace {

using lang::Array;
using lang::List;
using lang::Text;
using lang::Value;

// Test.Bag: host methods that take and return arrays and lists.
struct Bag : lang::Object {
    static Ref<Array<std::int32_t>> kept;
    static void Keep(Ref<Array<std::int32_t>> a) { kept = std::move(a); }
    static Ref<Array<std::int32_t>> Kept() { return kept; }
    static std::int32_t Sum(Ref<Array<std::int32_t>> a) {
        std::int32_t sum = 0;
        for (std::int32_t v : a->Items()) {
            sum += v;
        }
        return sum;
    }
    static Ref<List<Text>> Names() { return std::make_shared<List<Text>>(std::vector<Text>{"ann", "bob"}); }
    static Ref<Array<Ref<Counter>>> Counters() {
        return std::make_shared<Array<Ref<Counter>>>(std::vector<Ref<Counter>>{Counter::Shared(), nullptr});
    }
};
Ref<Array<std::int32_t>> Bag::kept;

class ArraysTest : public DomainFixture {
  protected:
    void SetUp() override {
        static std::once_flag once;
        std::call_once(once, [] {
            RegisterTestClasses();
            RegisterCollectionTypes();
            RegisterArrayType<Ref<Counter>>();
            HostReflection::Global()
                .Register<Bag>("Test.Bag")
                .Method("Keep", &Bag::Keep)
                .Method("Kept", &Bag::Kept)
                .Method("Sum", &Bag::Sum)
                .Method("Names", &Bag::Names)
                .Method("Counters", &Bag::Counters);
        });
        DomainFixture::SetUp();
    }
    Value Run(const std::string& source) { return domain->RunSource(source, "probe"); }
    // The kind and message of the host error that `source` raises; empty when it raises none.
    std::pair<std::string, std::string> ErrorOf(const std::string& source) {
        try {
            Run(source);
        } catch (const lang::Error& e) {
            return {e.KindName(), e.what()};
        }
        return {};
    }
};

const char* const kPrelude =
    "local IntArray, StringArray, ObjectArray = import 'int[]', import 'string[]', import 'object[]'\n"
    "local IntList, StringList = import 'Collections.List<int>', import 'Collections.List<string>'\n"
    "local ObjectList, Bag, Counter = import 'Collections.List<object>', import 'Test.Bag', "
    "import 'Test.Counter'\n";

// Guards making, reading and writing elements with conversion to the element type, and the list
// operations, each checked against the value a script computes.
TEST_F(ArraysTest, ScriptsMakeIndexAndChangeArraysAndLists) {
    struct Case {
        const char* source;
        Value expected;
    };
    const Case cases[] = {
        {"local a = ObjectArray(3); return a[0] == nil and a[2] == nil and a.Length == 3 and #a == 3", true},
        {"local a = IntArray(2); a[1] = 5; return a[0] * 10 + a[1]", std::int32_t{5}},
        {"local a = IntArray(1); a[0] = 2.0; return math.type(a[0])", Text("integer")},
        {"local a = StringArray(2); a[0] = 'x'; return a[0] .. tostring(a[1])", Text("xnil")},
        {"local a = ObjectArray(3); a[0] = 1; a[1] = 'two'; a[2] = Counter(3); "
         "return a[0] .. a[1] .. a[2].Value",
         Text("1two3")},
        {"return tostring(IntArray(0)) .. ' ' .. tostring(IntArray) .. ' ' .. tostring(IntList())",
         Text("int[] int[] Collections.List<int>")},
        {"local l = IntList(); l:Add(1); l:Add(2); l[1] = 7; return l.Count * 100 + l[0] * 10 + l[1]",
         std::int32_t{217}},
        {"return IntList(5).Count", std::int32_t{0}},
        {"local l = StringList(); l:Add('a' .. 'b'); return l:Contains('ab') and not l:Contains('a')", true},
        {"local l = ObjectList(); l:Add(1); return l:Contains(1) and not l:Contains('1')", true},
        {"local l = ObjectList(); local c = Counter(); l:Add(c); return l:Contains(c) and "
         "not l:Contains(Counter())",
         true},
        // Remove takes the first equal element only; an absent one leaves the list as it was.
        {"local l = IntList(); for _, v in ipairs({4, 5, 4}) do l:Add(v) end\n"
         "local removed, absent = l:Remove(4), l:Remove(9)\n"
         "return tostring(removed) .. tostring(absent) .. l.Count .. l[0] .. l[1]",
         Text("truefalse254")},
        {"local l = IntList(); for _, v in ipairs({4, 5, 6}) do l:Add(v) end\n"
         "l:RemoveAt(1); return l.Count * 100 + l[0] * 10 + l[1]",
         std::int32_t{246}},
        {"local l = StringList(); l:Add('x'); l:Clear(); return l.Count", std::int32_t{0}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Run(std::string(kPrelude) + c.source), c.expected) << c.source;
    }
}

// Guards the failure kinds and messages: out-of-range indexes, misfit writes and arguments, bad sizes.
TEST_F(ArraysTest, BadIndexesAndMisfitsRaiseNamedErrors) {
    struct Case {
        const char* source;
        const char* kind;
        const char* message;
    };
    const Case cases[] = {
        {"return IntArray(2)[2]", "IndexOutOfRangeError",
         "Failed to read element 2 of 'int[]': the index is outside 0..1."},
        {"return IntArray(2)[-1]", "IndexOutOfRangeError",
         "Failed to read element -1 of 'int[]': the index is outside 0..1."},
        {"IntArray(2)[2] = 'x'", "IndexOutOfRangeError",
         "Failed to write element 2 of 'int[]': the index is outside 0..1."},
        {"return IntArray(2)[0.5]", "ArgumentError",
         "Failed to read an element of 'int[]': the index 0.500000 is not an integer."},
        {"IntArray(2)[1] = 'x'", "ArgumentError",
         "Failed to write element 1 of 'int[]': expected an integer, got string."},
        {"IntArray(2)[1] = 1 << 40", "ArgumentError",
         "Failed to write element 1 of 'int[]': 1099511627776 is outside the range of int."},
        {"IntArray(2)[0] = nil", "ArgumentError",
         "Failed to write element 0 of 'int[]': expected int, got nil."},
        {"StringArray(1)[0] = 1", "ArgumentError",
         "Failed to write element 0 of 'string[]': expected string, got number."},
        {"import('Test.Counter[]')(1)[0] = 'x'", "ArgumentError",
         "Failed to write element 0 of 'Test.Counter[]': expected 'Test.Counter', got string."},
        {"return import('Test.Counter[]')(1)[1]", "IndexOutOfRangeError",
         "Failed to read element 1 of 'Test.Counter[]': the index is outside 0..0."},
        {"IntArray(-1)", "ArgumentError", "Failed to make 'int[]': length -1 is negative."},
        {"IntList(-1)", "ArgumentError", "Failed to make 'Collections.List<int>': capacity -1 is negative."},
        {"return IntList()[0]", "IndexOutOfRangeError",
         "Failed to read element 0 of 'Collections.List<int>': it is empty."},
        {"local l = IntList(); l:Add(1); l[1] = 2", "IndexOutOfRangeError",
         "Failed to write element 1 of 'Collections.List<int>': the index is outside 0..0."},
        {"local l = IntList(); l:Add(1); l:RemoveAt(1)", "IndexOutOfRangeError",
         "Failed to remove element 1 of 'Collections.List<int>': the index is outside 0..0."},
        {"IntList():RemoveAt(-1)", "IndexOutOfRangeError",
         "Failed to remove element -1 of 'Collections.List<int>': it is empty."},
        {"IntList():Add('x')", "ArgumentError",
         "Failed to convert an argument of 'Add': expected an integer, got string."},
        // Tables are never converted to arrays, nor is one array type to another.
        {"Bag.Sum({1, 2})", "ArgumentError",
         "Failed to convert an argument of 'Sum': expected 'int[]', got table."},
        {"Bag.Sum(StringArray(1))", "ArgumentError",
         "Failed to convert an argument of 'Sum': the host object is not a 'int[]'."},
    };
    for (const Case& c : cases) {
        auto [kind, message] = ErrorOf(std::string(kPrelude) + c.source);
        EXPECT_EQ(kind, c.kind) << c.source;
        EXPECT_EQ(message, c.message) << c.source;
    }
}

// Guards identity: one array is one Lua value each time it reaches a script, and the host gets back the
// object the script passed.
TEST_F(ArraysTest, OneArrayIsOneValueBothWays) {
    EXPECT_EQ(
        Run(std::string(kPrelude) + "local a = IntArray(1); Bag.Keep(a); return rawequal(Bag.Kept(), a) and "
                                    "rawequal(Bag.Kept(), Bag.Kept())"),
        Value(true));
    Ref<Array<std::int32_t>> made = std::make_shared<Array<std::int32_t>>(std::vector<std::int32_t>{1, 2});
    Bag::kept = made;
    EXPECT_EQ(Run(std::string(kPrelude) + "local a = Bag.Kept(); a[1] = 40; Bag.Keep(a); return Bag.Sum(a)"),
              Value(std::int32_t{41}));
    EXPECT_EQ(Bag::kept, made);
    EXPECT_EQ(made->At(1), 40);
    Bag::kept = nullptr;
}

// Guards host methods that return arrays and lists (of texts and of a registered class) and the declared
// type names that reflection gives them.
TEST_F(ArraysTest, HostMethodsTradeTypedArraysAndLists) {
    EXPECT_EQ(Run(std::string(kPrelude) +
                  "local n, c = Bag.Names(), Bag.Counters()\n"
                  "c[1] = Counter(2)\n"
                  "return n[0] .. n[1] .. n.Count .. c[0].Value .. c[1].Value .. tostring(c)"),
              Value(Text("annbob272Test.Counter[]")));
    HostReflection& r = HostReflection::Global();
    const HostClass* bag = r.Find("Test.Bag");
    ASSERT_TRUE(bag);
    std::vector<std::string> declared;
    for (const HostMethodInfo& m : bag->Methods()) {
        declared.push_back(m.name + ":" + (m.parameters.empty() ? "" : r.NameOf(m.parameters[0])) + "->" +
                           r.NameOf(m.result));
    }
    EXPECT_THAT(declared,
                ::testing::ElementsAre("Keep:int[]->void", "Kept:->int[]", "Sum:int[]->int",
                                       "Names:->Collections.List<string>", "Counters:->Test.Counter[]"));
}

// Guards the instantiation table: registrations are idempotent and listed once, under the class they
// registered; an unregistered element class is refused.
TEST_F(ArraysTest, InstantiationTableListsEachTypeOnce) {
    RegisterCollectionTypes();
    EXPECT_EQ(&RegisterArrayType<std::int32_t>(), HostReflection::Global().Find("int[]"));
    std::vector<std::string> names;
    for (const CollectionType* t : CollectionTypes()) {
        names.push_back(t->fullName);
        EXPECT_EQ(FindCollectionType(*t->cls), t);
    }
    EXPECT_THAT(names, ::testing::IsSupersetOf({"object[]", "int[]", "string[]", "Collections.List<object>",
                                                "Collections.List<int>", "Collections.List<string>",
                                                "Test.Counter[]"}));
    EXPECT_EQ(std::count(names.begin(), names.end(), "int[]"), 1);
    EXPECT_EQ(FindCollectionType(*HostReflection::Global().Find("Test.Counter")), nullptr);
    struct Unregistered : lang::Object {};
    EXPECT_THROW(RegisterListType<Ref<Unregistered>>(), lang::InvalidOperationError);
    EXPECT_FALSE(HostReflection::Global().Contains("Collections.List<object>[]"));
}

// Guards the namespace split of generic names: the dots inside the element's name are not the type's.
TEST_F(ArraysTest, GenericNamesSplitBeforeTheirArguments) {
    RegisterListType<Ref<Counter>>();
    Ref<DomainType> list = Type("Collections.List<Test.Counter>");
    ASSERT_TRUE(list);
    EXPECT_EQ(list->Namespace(), "Collections");
    EXPECT_EQ(list->Name(), "List<Test.Counter>");
    Ref<DomainType> array = Type("Test.Counter[]");
    ASSERT_TRUE(array);
    EXPECT_EQ(array->Namespace(), "");  // array names stay whole, as before
}

}  // namespace
}  // namespace gh::vm::test
