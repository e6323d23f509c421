// The stream helpers, the ordinal prefix and suffix tests and the wrapping arithmetic.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>

#include "platform/lang/Error.hpp"
#include "platform/lang/MemoryStream.hpp"
#include "services/APIHelper.hpp"
#include "services/MathUtils.hpp"
#include "services/NativeExtensions.hpp"

namespace gh::services {
namespace {

using lang::Bytes;
using lang::MemoryStream;
using lang::Text;

lang::Ref<MemoryStream> StreamHolding(std::string_view bytes, std::int64_t position) {
    auto ms = std::make_shared<MemoryStream>(Bytes::From(bytes));
    ms->SetPosition(position);
    return ms;
}

// Guards that a refill leaves exactly the new bytes, read from 0, whatever the stream held (longer,
// shorter, positioned past its end), and that a clear leaves length and position 0.
TEST(APIHelperTest, RefillHoldsExactlyTheNewBytes) {
    for (std::int64_t position : {0, 3, 20}) {
        for (const char* before : {"", "0123456789", "x"}) {
            auto ms = StreamHolding(before, position);
            APIHelper::WriteMemoryStream(ms, Bytes::From(std::string_view("abc")));
            EXPECT_EQ(ms->Length(), 3);
            EXPECT_EQ(ms->Position(), 0);
            EXPECT_EQ(ms->ToArray().AsStringView(), "abc") << before << " at " << position;
            APIHelper::WriteMemoryStream(ms, Bytes(std::size_t{0}));
            EXPECT_EQ(ms->Length(), 0);

            ms = StreamHolding(before, position);
            APIHelper::ClearMemoryStream(ms);
            EXPECT_EQ(ms->Length(), 0);
            EXPECT_EQ(ms->Position(), 0);
        }
    }
}

// Guards the order of the null checks: a null stream fails before anything, a null array after the
// stream was emptied; a disposed stream's own error passes through.
TEST(APIHelperTest, NullStreamOrArrayRaisesNullReference) {
    EXPECT_THROW(APIHelper::ClearMemoryStream(nullptr), lang::NullReferenceError);
    EXPECT_THROW(APIHelper::WriteMemoryStream(nullptr, Bytes::From(std::string_view("a"))),
                 lang::NullReferenceError);
    auto ms = StreamHolding("held", 2);
    EXPECT_THROW(APIHelper::WriteMemoryStream(ms, Bytes()), lang::NullReferenceError);
    EXPECT_EQ(ms->Length(), 0) << "the stream is emptied before the array is looked at";
    ms->Dispose();
    EXPECT_THROW(APIHelper::ClearMemoryStream(ms), lang::InvalidOperationError);
    APIHelper::BeginSample("tag");
    APIHelper::BeginSample(Text());
    APIHelper::EndSample();
}

// Guards the ordinal tests: empty b always matches, b longer than a never does, case counts, and the
// ends are compared from the right end.
TEST(NativeExtensionsTest, PrefixAndSuffixAreOrdinal) {
    struct Case {
        std::string_view a, b;
        bool starts, ends;
    };
    const Case cases[] = {
        {"", "", true, true},
        {"abc", "", true, true},
        {"abc", "abc", true, true},
        {"abc", "abcd", false, false},
        {"abc", "dabc", false, false},
        {"Abc", "a", false, false},
        {"abC", "c", false, false},
        {"abcab", "ab", true, true},
        {"abc", "bc", false, true},
        {"h\xC3\xA9llo", "h\xC3\xA9", true, false},
        {"caf\xC3\xA9", "\xC3\xA9", false, true},
        {std::string_view("a\0b", 3), "a", true, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(NativeExtensions::CustomStartsWith(Text(c.a), Text(c.b)), c.starts) << c.a << " / " << c.b;
        EXPECT_EQ(NativeExtensions::CustomEndsWith(Text(c.a), Text(c.b)), c.ends) << c.a << " / " << c.b;
    }
    // Bytes are compared as they are: a truncated sequence is a byte prefix of the whole character.
    EXPECT_TRUE(NativeExtensions::CustomStartsWith("\xE2\x82\xAC", "\xE2\x82"));
}

// Guards that a null text fails whichever side it is on, also against an empty other side.
TEST(NativeExtensionsTest, NullTextRaisesNullReference) {
    for (auto test : {&NativeExtensions::CustomStartsWith, &NativeExtensions::CustomEndsWith}) {
        EXPECT_THROW(test(Text(), ""), lang::NullReferenceError);
        EXPECT_THROW(test("", Text()), lang::NullReferenceError);
        EXPECT_THROW(test(Text(), Text()), lang::NullReferenceError);
    }
}

// Guards wrapping at both ends of each width and IEEE results where a check would raise. Runs in
// the sanitizer build too, which catches signed overflow.
TEST(MathUtilsTest, IntegersWrapAndFloatsFollowIeee) {
    constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
    constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
    EXPECT_EQ(MathUtils::Plus(kMax, 1), kMin);
    EXPECT_EQ(MathUtils::Plus(kMin, -1), kMax);
    EXPECT_EQ(MathUtils::Plus(kMin, kMin), 0);
    EXPECT_EQ(MathUtils::Plus(-3, 5), 2);
    EXPECT_EQ(MathUtils::Plus(0xFFFFFFFFu, 2u), 1u);
    EXPECT_EQ(MathUtils::Subtract(1u, 2u), std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(MathUtils::Subtract(0u, std::numeric_limits<std::uint64_t>::max()), 1u);
    EXPECT_EQ(MathUtils::Multiply(std::uint64_t{1} << 63, 2u), 0u);
    EXPECT_EQ(MathUtils::Multiply(0xFFFFFFFFFFFFFFFFu, 0xFFFFFFFFFFFFFFFFu), 1u);
    EXPECT_EQ(MathUtils::Plus(0.1f, 0.2f), 0.1f + 0.2f);
    EXPECT_NE(static_cast<double>(MathUtils::Plus(0.1f, 0.2f)), MathUtils::Plus(0.1, 0.2));
    EXPECT_EQ(MathUtils::Plus(0.1, 0.2), 0.30000000000000004);
    EXPECT_EQ(MathUtils::Plus(std::numeric_limits<float>::max(), std::numeric_limits<float>::max()),
              std::numeric_limits<float>::infinity());
    EXPECT_EQ(MathUtils::Divide(1.0f, 0.0f), std::numeric_limits<float>::infinity());
    EXPECT_EQ(MathUtils::Divide(-1.0f, 0.0f), -std::numeric_limits<float>::infinity());
    EXPECT_TRUE(std::isnan(MathUtils::Divide(0.0f, 0.0f)));
    EXPECT_EQ(MathUtils::Divide(1.0f, 3.0f), 1.0f / 3.0f);
}

}  // namespace
}  // namespace gh::services
