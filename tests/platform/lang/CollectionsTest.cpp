// lang::Array and lang::List: bounds, sizes, the language library's equality, names, boxed access; the
// keyed collections, sets, queues and tuples over their boxed storage.
#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <vector>

#include "platform/lang/Array.hpp"
#include "platform/lang/Concurrent.hpp"
#include "platform/lang/HashSet.hpp"
#include "platform/lang/List.hpp"
#include "platform/lang/Tuple.hpp"

namespace gh::lang {
namespace {

// A class with value equality and its own script name.
struct Point : Object {
    static constexpr std::string_view kTypeName = "Test.Point";
    explicit Point(int v) : value(v) {}
    bool Equals(const Object& other) const override {
        auto* p = dynamic_cast<const Point*>(&other);
        return p && p->value == value;
    }
    int value;
};

// Guards Contains and Remove against identity or kind-blind comparison: objects by Equals, texts by
// value, boxed values by kind and value; Remove takes the first match only.
TEST(CollectionsTest, ListsCompareAsTheLanguageLibraryDoes) {
    List<Ref<Point>> points;
    points.Add(std::make_shared<Point>(1));
    points.Add(nullptr);
    EXPECT_TRUE(points.Contains(std::make_shared<Point>(1)));
    EXPECT_TRUE(points.Contains(nullptr));
    EXPECT_FALSE(points.Contains(std::make_shared<Point>(2)));

    List<Text> texts(std::vector<Text>{Text("a"), Text(), Text("a")});
    EXPECT_TRUE(texts.Contains(Text(std::string("a"))));
    EXPECT_TRUE(texts.Remove(Text("a")));
    EXPECT_EQ(texts.Count(), 2);
    EXPECT_TRUE(texts.At(0).IsNull());
    EXPECT_FALSE(texts.Remove(Text("b")));

    List<Value> values;
    values.Add(Value(std::int32_t{1}));
    EXPECT_TRUE(values.Contains(Value(std::int32_t{1})));
    EXPECT_FALSE(values.Contains(Value(Text("1"))));
}

// Guards the bounds and size checks of both classes, through the typed and the boxed access.
TEST(CollectionsTest, IndexesOutsideTheElementsRaise) {
    Array<bool> flags(2);
    flags.Set(1, true);
    EXPECT_EQ(flags.GetAt(1), Value(true));
    flags.SetAt(0, Value(true));
    EXPECT_TRUE(flags.At(0));
    EXPECT_THROW(flags.At(2), IndexOutOfRangeError);
    EXPECT_THROW(flags.SetAt(-1, Value(true)), IndexOutOfRangeError);
    EXPECT_THROW(flags.SetAt(0, Value(std::int32_t{1})), InvalidCastError);
    EXPECT_THROW(Array<int>(-1), ArgumentError);

    List<std::int64_t> list(4);
    EXPECT_EQ(list.Count(), 0);
    EXPECT_THROW(list.RemoveAt(0), IndexOutOfRangeError);
    EXPECT_THROW(List<int>(-1), ArgumentError);
}

// Guards the script-visible names that the interpreter layer and error messages use.
TEST(CollectionsTest, NamesFollowTheElementType) {
    EXPECT_EQ(Array<Value>(0).FullName(), "object[]");
    EXPECT_EQ(Array<Text>(0).FullName(), "string[]");
    EXPECT_EQ(Array<Ref<Point>>(0).FullName(), "Test.Point[]");
    EXPECT_EQ(List<double>().FullName(), "Collections.List<double>");
    EXPECT_EQ(List<Ref<Point>>().ElementTypeName(), "Test.Point");
    EXPECT_EQ(List<std::int32_t>().ToString(), Text("Collections.List<int>"));
}

// The keys an enumerator gives, in its order.
std::vector<Value> KeysOf(const BoxedDictionary& d) {
    std::vector<Value> keys;
    Ref<SnapshotEnumerator> e = d.GetEnumerator();
    while (e->MoveNext()) {
        keys.push_back(e->Current().GetObject<KeyValuePair>()->Key());
    }
    return keys;
}

// Guards key identity: boxed keys by kind and value (an int is not a long), texts by value, tuples by
// their items, so a new equal tuple finds the entry.
TEST(KeyedCollections, KeysCompareByKindAndValue) {
    Dictionary<Value, std::int32_t> objects;
    objects.Add(Value(1), 1);
    objects.Add(Value(std::int64_t{1}), 2);
    objects.Add(Value("1"), 3);
    EXPECT_EQ(objects.Count(), 3);
    EXPECT_EQ(objects.At(Value(std::int64_t{1})), 2);
    using Pair = Tuple<std::int32_t, Text>;
    Dictionary<Ref<Pair>, Value> byPair;
    byPair.Add(std::make_shared<Pair>(1, Text("a")), Value("first"));
    EXPECT_TRUE(byPair.ContainsKey(std::make_shared<Pair>(1, Text("a"))));
    EXPECT_FALSE(byPair.ContainsKey(std::make_shared<Pair>(1, Text("b"))));
    EXPECT_EQ(std::make_shared<Pair>(2, Text("x"))->Item2(), Text("x"));
    HashSet<Value> set;
    EXPECT_TRUE(set.Add(Value()));
    EXPECT_FALSE(set.Add(Value()));
    EXPECT_TRUE(set.Add(Value(1.0)));
    EXPECT_FALSE(set.Contains(Value(1.0f))) << "a float is not a double";
}

// Guards each keyed operation's failure: the error kind, and no change to the entries.
TEST(KeyedCollections, FailuresRaiseTheirKindAndChangeNothing) {
    Dictionary<Text, std::int64_t> d;
    d.Add(Text("k"), 1);
    struct Case {
        const char* what;
        std::function<void()> call;
        const char* kind;
    };
    const Case cases[] = {
        {"absent key", [&] { d.At(Text("absent")); }, "KeyNotFoundError"},
        {"present key", [&] { d.Add(Text("k"), 2); }, "ArgumentError"},
        {"null key", [&] { d.Set(Text(), 2); }, "ArgumentNullError"},
        {"null key test", [&] { d.ContainsKey(Text()); }, "ArgumentNullError"},
        {"boxed int for a long", [&] { d.SetBoxed(Value("j"), Value(2)); }, "InvalidCastError"},
        {"boxed number for a text key", [&] { d.RemoveBoxed(Value(1)); }, "InvalidCastError"},
    };
    for (const Case& c : cases) {
        try {
            c.call();
            ADD_FAILURE() << c.what << ": no error";
        } catch (const Error& e) {
            EXPECT_STREQ(e.KindName(), c.kind) << c.what << ": " << e.what();
        }
        EXPECT_EQ(d.Count(), 1) << c.what;
        EXPECT_EQ(d.At(Text("k")), 1) << c.what;
    }
}

// Guards the sorted dictionary's order, and its refusal of keys without a common order.
TEST(KeyedCollections, SortedKeysAscendAndMixedKindsAreRefused) {
    SortedDictionary<double, Text> sorted;
    for (double k : {2.5, -1.0, 0.5}) {
        sorted.Add(k, Text("v"));
    }
    EXPECT_EQ(KeysOf(sorted), (std::vector<Value>{Value(-1.0), Value(0.5), Value(2.5)}));
    SortedDictionary<Value, std::int32_t> mixed;
    mixed.Add(Value(1), 1);
    EXPECT_THROW(mixed.Add(Value("one"), 2), ArgumentError);
    EXPECT_EQ(mixed.Count(), 1);
}

// Guards the concurrent kinds under several writers: no entry or element lost, the queue first in first
// out for each writer.
TEST(KeyedCollections, ConcurrentKindsKeepEveryWrite) {
    ConcurrentDictionary<std::int32_t, Value> d;
    ConcurrentQueue<std::int32_t> q;
    std::vector<std::thread> writers;
    for (int w = 0; w < 4; ++w) {
        writers.emplace_back([&, w] {
            for (int i = 0; i < 500; ++i) {
                EXPECT_TRUE(d.TryAdd(w * 1000 + i, Value(i)));
                q.Enqueue(w * 1000 + i);
            }
        });
    }
    for (std::thread& t : writers) {
        t.join();
    }
    EXPECT_EQ(d.Count(), 2000);
    EXPECT_EQ(q.Count(), 2000);
    std::vector<int> last(4, -1);
    for (std::int32_t v = 0; q.TryDequeue(v);) {
        EXPECT_GT(v % 1000, last[v / 1000]);
        last[v / 1000] = v % 1000;
    }
    EXPECT_TRUE(q.IsEmpty());
}

}  // namespace
}  // namespace gh::lang
