#include <gtest/gtest.h>

#include "platform/lang/Coroutine.hpp"
#include "platform/lang/SynchronizationContext.hpp"

namespace gh::lang {
namespace {

TEST(Text, NullAndEmptyDiffer) {
    Text null;
    Text empty("");
    EXPECT_TRUE(null.IsNull());
    EXPECT_FALSE(empty.IsNull());
    EXPECT_NE(null, empty);
    EXPECT_EQ(Text(), Text(static_cast<const char*>(nullptr)));
    EXPECT_LT(null, empty);
    EXPECT_THROW((void)null.Str(), NullReferenceError);
    EXPECT_EQ(null.View(), "");
}

TEST(Bytes, CopiesShareTheBuffer) {
    Bytes a(3);
    Bytes b = a;
    b.At(1) = 7;
    EXPECT_EQ(a.At(1), 7);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, Bytes::From(a.Span()));
    EXPECT_TRUE(Bytes::SameContent(a, Bytes::From(a.Span())));
    EXPECT_THROW(a.At(3), IndexOutOfRangeError);
    EXPECT_THROW((void)Bytes().Length(), NullReferenceError);
}

TEST(Value, NullReferencesBoxToNull) {
    EXPECT_TRUE(Value(Text()).IsNull());
    EXPECT_TRUE(Value(Bytes()).IsNull());
    EXPECT_TRUE(Value(ObjectRef()).IsNull());
    EXPECT_TRUE(Value(Text()).Get<Text>().IsNull());
    EXPECT_EQ(Value(std::int32_t{5}).Get<std::int32_t>(), 5);
    EXPECT_THROW(Value(std::int32_t{5}).Get<std::int64_t>(), InvalidCastError);
    EXPECT_EQ(Value("a"), Value(Text("a")));
    EXPECT_NE(Value(std::int32_t{1}), Value(std::uint32_t{1}));
}

Ref<Coroutine> CountTo(int n, int& seen) {
    for (int i = 1; i <= n; ++i) {
        seen = i;
        co_yield Value(std::int32_t{i});
    }
}

Ref<Coroutine> Failing() {
    co_yield Value();
    throw InvalidOperationError("boom");
}

TEST(Coroutine, StepsYieldAndEnd) {
    int seen = 0;
    auto c = CountTo(2, seen);
    EXPECT_EQ(seen, 0) << "body must not run before the first MoveNext";
    ASSERT_TRUE(c->MoveNext());
    EXPECT_EQ(c->Current().Get<std::int32_t>(), 1);
    ASSERT_TRUE(c->MoveNext());
    EXPECT_FALSE(c->MoveNext());
    EXPECT_FALSE(c->MoveNext());
    EXPECT_THROW(c->Reset(), NotSupportedError);
}

TEST(Coroutine, ErrorPropagatesOutOfMoveNextAndEnds) {
    auto c = Failing();
    EXPECT_TRUE(c->MoveNext());
    EXPECT_THROW(c->MoveNext(), InvalidOperationError);
    EXPECT_FALSE(c->MoveNext());
}

TEST(PostQueue, DrainRunsInOrderAndContainsErrors) {
    PostQueue q;
    std::vector<int> order;
    int errors = 0;
    q.Post([&] { order.push_back(1); });
    q.Post([] { throw ArgumentError("x"); });
    q.Post([&] {
        order.push_back(2);
        q.Post([&] { order.push_back(3); });
    });
    EXPECT_EQ(q.Drain([&](std::exception_ptr) { ++errors; }), 3u);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_EQ(errors, 1);
    q.Drain(nullptr);
    EXPECT_EQ(order.back(), 3);
}

}  // namespace
}  // namespace gh::lang
