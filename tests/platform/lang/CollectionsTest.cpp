// lang::Array and lang::List: bounds, sizes, the language library's equality, names, boxed access.
#include <gtest/gtest.h>

#include "platform/lang/Array.hpp"
#include "platform/lang/List.hpp"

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

}  // namespace
}  // namespace gh::lang
