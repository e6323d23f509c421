// Version parsing (dot split keeping empty pieces, culture integer rules, unreadable pieces as 0) and
// the zero-padded ordering.
#include "services/Version.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/lang/Error.hpp"

namespace gh::services {
namespace {

using lang::Text;

lang::Ref<Version> V(const Text& text) {
    return std::make_shared<Version>(text);
}
lang::Ref<Version> V(std::vector<std::int32_t> parts) {
    return std::make_shared<Version>(MakeInt32Array(std::move(parts)));
}

// Guards the parse of each piece: every dot splits (empty pieces read 0), white space and one sign are
// accepted, anything else or a number outside 32 bits reads 0. A wrong part shows as a comparison with
// the expected parts and with the part one higher.
TEST(VersionTest, TextPartsReadAsTheirNumbers) {
    struct Case {
        const char* text;
        std::vector<std::int32_t> parts;
    };
    const Case cases[] = {
        {"1.2.3", {1, 2, 3}},
        {"1..2", {1, 0, 2}},
        {"1.x", {1, 0}},
        {"3.", {3, 0}},
        {".5", {0, 5}},
        {" 7 .+8.\t9", {7, 8, 9}},
        {"-1.4", {-1, 4}},
        {"2147483647.2147483648", {2147483647, 0}},
        {"1.-2147483648", {1, -2147483648}},
        {"1.2 3", {1, 0}},
        {"1.0x10", {1, 0}},
        {"\xEF\xBC\x91.2", {0, 2}},  // a fullwidth digit is not a decimal digit
    };
    for (const Case& c : cases) {
        const auto version = V(Text(c.text));
        EXPECT_TRUE(version->Equals(V(c.parts))) << c.text;
        for (std::size_t i = 0; i < c.parts.size(); ++i) {
            auto higher = c.parts;
            higher[i] = higher[i] == INT32_MAX ? higher[i] : higher[i] + 1;
            if (higher[i] != c.parts[i]) {
                EXPECT_TRUE(version->LowerThan(V(higher))) << c.text << " part " << i;
            }
        }
    }
}

// Guards the ordering: missing parts are 0, parts compare as numbers, negative parts are below 0,
// and null and empty texts give the version with no parts.
TEST(VersionTest, ComparisonPadsWithZeros) {
    struct Case {
        const char* a;
        const char* b;
        int expected;
    };
    const Case cases[] = {
        {"2.0", "1.0.0", 1},  {"1.0", "1.0.0", 0}, {"1.2", "1.10", -1},  {"1.9", "1.10", -1},
        {"1.0.1", "1", 1},    {"1.-1", "1", -1},   {"", "0.0", 0},       {"", "0.0.1", -1},
        {"10", "9.99.99", 1}, {"-1", "", -1},      {"1..2", "1.0.2", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(V(Text(c.a))->CompareTo(V(Text(c.b))), c.expected) << c.a << " vs " << c.b;
        EXPECT_EQ(V(Text(c.b))->CompareTo(V(Text(c.a))), -c.expected) << c.b << " vs " << c.a;
    }
    EXPECT_EQ(V(Text())->CompareTo(V(std::vector<std::int32_t>{0, 0})), 0);
    EXPECT_EQ(V(Text())->CompareTo(V(Text(""))), 0);
    const auto self = V(Text("4.5"));
    EXPECT_EQ(self->CompareTo(self), 0);
}

// Guards the derived flags and that every version is higher than none.
TEST(VersionTest, NullIsLowerThanEveryVersion) {
    for (const char* text : {"", "0", "-5", "1.2"}) {
        const auto v = V(Text(text));
        EXPECT_EQ(v->CompareTo(nullptr), 1) << text;
        EXPECT_TRUE(v->HigherThan(nullptr)) << text;
        EXPECT_FALSE(v->LowerThan(nullptr)) << text;
        EXPECT_FALSE(v->Equals(lang::Ref<Version>())) << text;
    }
    EXPECT_TRUE(V(Text("1.1"))->HigherThan(V(Text("1.0.9"))));
    EXPECT_FALSE(V(Text("1.1"))->HigherThan(V(Text("1.1.0"))));
}

// Guards that the integer form copies its array (a later change to it does not reach the version) and
// refuses a null one.
TEST(VersionTest, IntegerPartsAreCopied) {
    auto parts = MakeInt32Array({1, 2});
    const auto version = std::make_shared<Version>(parts);
    parts->Set(1, 9);
    EXPECT_TRUE(version->Equals(V(Text("1.2"))));
    EXPECT_THROW(Version{Int32Array()}, lang::ArgumentError);
}

}  // namespace
}  // namespace gh::services
