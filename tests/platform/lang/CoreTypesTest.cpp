#include <gtest/gtest.h>

#include "platform/lang/Coroutine.hpp"
#include "platform/lang/Error.hpp"
#include "platform/lang/InlineVector.hpp"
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

// Guards padding: widths count characters, not bytes, and a text as wide as the width comes back whole.
TEST(Text, PadsToAWidthInCharacters) {
    struct Case {
        const char* text;
        std::int32_t width;
        char16_t pad;
        const char* left;
        const char* right;
    };
    const Case cases[] = {
        {"X", 1, u'0', "X", "X"},
        {"X", 0, u'0', "X", "X"},
        {"X", 3, u'0', "00X", "X00"},
        {"", 2, u'*', "**", "**"},
        {"\xC3\xA9", 2, u'\u00E9', "\xC3\xA9\xC3\xA9", "\xC3\xA9\xC3\xA9"},  // one 2-byte character
        {"a", 2, u'\u20AC',
         "\xE2\x82\xAC"
         "a",
         "a\xE2\x82\xAC"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " to " + std::to_string(c.width));
        EXPECT_EQ(Text(c.text).PadLeft(c.width, c.pad), Text(c.left));
        EXPECT_EQ(Text(c.text).PadRight(c.width, c.pad), Text(c.right));
    }
    EXPECT_THROW(Text("X").PadLeft(-1, u'0'), ArgumentError);
    EXPECT_THROW(Text("X").PadRight(2, u'\xD800'), ArgumentError);
    EXPECT_THROW(Text().PadLeft(1, u'0'), NullReferenceError);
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

// Guards the value's hand-written copy, move and destruction: an object reference is held once per value
// that holds it and released when it is overwritten or its value goes, scalars or not.
TEST(Value, HoldsObjectReferencesExactlyWhileItHoldsThem) {
    auto object = std::make_shared<Object>();
    {
        Value a(object);
        Value b = a;
        EXPECT_EQ(object.use_count(), 3);
        Value c = std::move(b);
        EXPECT_EQ(object.use_count(), 3);
        b = c;
        EXPECT_EQ(object.use_count(), 4);
        c = Value(std::int32_t{5});
        b = Value(Text("text"));
        EXPECT_EQ(object.use_count(), 2);
        EXPECT_EQ(c, Value(std::int32_t{5}));
        EXPECT_EQ(b, Value(Text("text")));
        a = std::move(c);
        EXPECT_EQ(object.use_count(), 1);
        EXPECT_EQ(a, Value(std::int32_t{5}));
        c = Value(object);
    }
    EXPECT_EQ(object.use_count(), 1);
}

// Guards the small-vector storage: values kept in place, then moved to the heap intact once it grows
// past its inline room, and every one released at the end.
TEST(InlineVector, KeepsValuesAcrossTheMoveToTheHeap) {
    auto shared = std::make_shared<int>(7);
    {
        InlineVector<Value, 2> v;
        v.emplace_back(Text("a"));
        v.emplace_back(std::static_pointer_cast<Object>(std::make_shared<Object>()));
        EXPECT_EQ(v.size(), 2u);
        v.emplace_back(std::int32_t{3});
        v.emplace_back(Text("d"));
        ASSERT_EQ(v.size(), 4u);
        EXPECT_EQ(v[0], Value(Text("a")));
        EXPECT_TRUE(v[1].Is<ObjectRef>());
        EXPECT_EQ(v[2], Value(std::int32_t{3}));
        EXPECT_EQ(v.Span().back(), Value(Text("d")));
    }
    for (int n : {1, 3, 6}) {  // in place, at the edge, past it
        {
            InlineVector<std::shared_ptr<int>, 3> held;
            for (int i = 0; i < n; ++i) {
                held.emplace_back(shared);
            }
            EXPECT_EQ(shared.use_count(), n + 1);
        }
        EXPECT_EQ(shared.use_count(), 1) << n << " elements";
    }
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

// The message of any carried exception: a std::exception's what(), a fixed text for anything else, and
// no rethrow of a null pointer (which would be undefined).
TEST(MessageOf, NamesEveryKindOfException) {
    EXPECT_EQ(MessageOf(std::make_exception_ptr(ArgumentError("bad argument"))), "bad argument");
    EXPECT_EQ(MessageOf(std::make_exception_ptr(std::runtime_error("plain"))), "plain");
    EXPECT_EQ(MessageOf(std::make_exception_ptr(42)), "unknown error");
    EXPECT_EQ(MessageOf(std::exception_ptr()), "");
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
