/*
 * Checks Culture through its public calls: case mapping by language tag, the settable current
 * culture, the default taken from the locale variables, and integer parsing. The current culture
 * and the environment belong to the whole process, so the fixture records both before a test and
 * puts them back afterwards. Tables of cases drive the mapping, environment and parsing tests. The
 * parsing tables go through CheckParse, which gives the same text to the Try form and the raising
 * form, so the two must agree.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/lang/Culture.hpp"
#include "platform/lang/Error.hpp"

namespace gh::lang {
namespace {

// Restores the current culture and the locale variables a test changes.
class CultureTest : public ::testing::Test {
  protected:
    // SetUp saves one entry per name in this order and TearDown reads them back by index, so env_
    // must stay parallel to this list.
    static constexpr const char* kVariables[] = {"LC_ALL", "LC_MESSAGES", "LANG"};

    void SetUp() override {
        saved_ = Culture::Current()->Name();
        for (const char* v : kVariables) {
            const char* value = std::getenv(v);
            // The text is copied because a later setenv may invalidate the pointer getenv gave. An
            // absent variable becomes nullopt, which keeps it apart from one set to an empty
            // string.
            env_.push_back(value ? std::optional<std::string>(value) : std::nullopt);
        }
    }
    void TearDown() override {
        Culture::SetCurrent(saved_);
        for (std::size_t i = 0; i < env_.size(); ++i) {
            SetVariable(kVariables[i], env_[i] ? env_[i]->c_str() : nullptr);
        }
    }
    static void SetVariable(const char* name, const char* value) {
        if (value) {
            // The final 1 replaces a value that is already there; with 0 the machine's own locale
            // would survive into the test. A null value goes to unsetenv instead, since absent and
            // empty are different states.
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }

  private:
    Text saved_;
    std::vector<std::optional<std::string>> env_;
};

// Makes inputs long enough for the result to outgrow room sized by the input: 100 times a two-byte
// letter is 200 bytes, and its three-byte upper case comes to 300.
Text Repeat(std::string_view unit, int times) {
    std::string s;
    for (int i = 0; i < times; ++i) {
        s += unit;
    }
    return Text(std::move(s));
}

// Guards: case mapping follows the culture (Turkish dotted and dotless i), handles results longer
// than the input, and keeps null distinct from empty.
TEST_F(CultureTest, CaseMappingFollowsTheCulture) {
    struct Case {
        const char* culture;
        Text in, lower, upper;
    };
    // TITLE appears under both cultures because just its lower case differs: a dotless i in
    // Turkish, a plain i in English. The sharp s turns six characters into seven, so a mapping of
    // one character to one would fail.
    const Case cases[] = {
        {"tr-TR", "I\xC4\xB0i\xC4\xB1", "\xC4\xB1ii\xC4\xB1", "I\xC4\xB0\xC4\xB0I"},  // I İ i ı
        {"tr-TR", "TITLE", "t\xC4\xB1tle", "TITLE"},
        {"en-US", "TITLE", "title", "TITLE"},
        {"en-US", "\xC4\xB0", "i\xCC\x87", "\xC4\xB0"},  // İ lower-cases to i + combining dot
        {"en-US",
         "stra\xC3\x9F"
         "e",
         "stra\xC3\x9F"
         "e",
         "STRASSE"},
        {"en-US", "MiXeD 123", "mixed 123", "MIXED 123"},
        {"en-US", Repeat("\xC5\x89", 100), Repeat("\xC5\x89", 100),
         Repeat("\xCA\xBCN", 100)},  // ŉ grows to ʼN
        {"en-US", "", "", ""},
        {"tr-TR", Text(), Text(), Text()},
    };
    for (const Case& c : cases) {
        auto culture = Culture::Get(c.culture);
        EXPECT_EQ(culture->ToLower(c.in), c.lower) << c.culture << " lower " << c.in;
        EXPECT_EQ(culture->ToUpper(c.in), c.upper) << c.culture << " upper " << c.in;
    }
    // The table has its null row under tr-TR; this asks the same of en-US.
    EXPECT_TRUE(Culture::Get("en-US")->ToLower(Text()).IsNull());
}

// Guards: the current culture is settable by tag, normalised, shared by all, and bad names are refused.
TEST_F(CultureTest, CurrentIsSettableByName) {
    Culture::SetCurrent("tr_TR");
    EXPECT_EQ(Culture::Current()->Name(), Text("tr-TR"));
    // A changed name alone would not prove changed rules; a dotted capital from a plain i does.
    EXPECT_EQ(Culture::Current()->ToUpper("i"), Text("\xC4\xB0"));
    Culture::SetCurrent("EN-us");
    EXPECT_EQ(Culture::Current()->Name(), Text("en-US"));
    EXPECT_EQ(Culture::Get("sr-Latn-RS")->Name(), Text("sr-Latn-RS"));

    // "C" is refused as a name here, although FromEnvironment accepts it from a variable and falls
    // back to en-US.
    for (const char* bad : {"", "tr--TR", "hello world", "123", "C", "und"}) {
        EXPECT_THROW(Culture::SetCurrent(bad), ArgumentError) << bad;
    }
    EXPECT_EQ(Culture::Current()->Name(), Text("en-US")) << "a refused name must leave the culture unchanged";
    EXPECT_THROW(Culture::Get(Text()), ArgumentNullError);
}

// Guards: the default comes from LC_ALL, then LC_MESSAGES, then LANG, with POSIX names and fallbacks.
TEST_F(CultureTest, DefaultComesFromTheEnvironment) {
    struct Case {
        const char* lcAll;
        const char* lcMessages;
        const char* lang;
        const char* expected;
    };
    // An empty LC_ALL counts as unset, so the third row moves on to LC_MESSAGES and gives fr-FR. A
    // "C.UTF-8" there does count: it ends the search with en-US and the Turkish LANG is not
    // consulted. Encoding and modifier suffixes such as ".UTF-8@euro" are dropped.
    const Case cases[] = {
        {nullptr, nullptr, "tr_TR.UTF-8", "tr-TR"},
        {"de_DE.UTF-8", "fr_FR", "tr_TR", "de-DE"},
        {"", "fr_FR.UTF-8@euro", "tr_TR", "fr-FR"},
        {nullptr, nullptr, "pt_BR", "pt-BR"},
        {nullptr, nullptr, "C", "en-US"},
        {nullptr, nullptr, "POSIX", "en-US"},
        {"C.UTF-8", nullptr, "tr_TR.UTF-8", "en-US"},
        {nullptr, nullptr, "not a locale!", "en-US"},
        {nullptr, nullptr, nullptr, "en-US"},
    };
    for (const Case& c : cases) {
        // All three variables are written for each row, nulls included, so nothing from the row
        // before or from the machine can decide the result.
        SetVariable("LC_ALL", c.lcAll);
        SetVariable("LC_MESSAGES", c.lcMessages);
        SetVariable("LANG", c.lang);
        EXPECT_EQ(Culture::FromEnvironment()->Name(), Text(c.expected))
            << (c.lcAll ? c.lcAll : "-") << " / " << (c.lcMessages ? c.lcMessages : "-") << " / "
            << (c.lang ? c.lang : "-");
    }
}

// Malformed and OutOfRange both raise FormatError; CheckParse tells them apart by the word
// "outside" in the message.
enum class Parsed { Ok, Malformed, OutOfRange };

struct ParseCase {
    Text text;
    Parsed expected;
    // Held in 64 bits so one table type serves both widths. An Ok row's value must fit the width
    // under test, as CheckParse narrows it with a cast.
    std::int64_t value;
};

// Checks Try and Parse of one width against the table: agreement, value, and the error raised.
template <class I, class Try, class Parse>
void CheckParse(const ParseCase& c, Try tryParse, Parse parse) {
    const auto culture = Culture::Current();
    // Starts at a value no failing row expects: a failed Try must write 0, and a 7 left behind
    // would show that it wrote nothing.
    I value = 7;
    EXPECT_EQ(((*culture).*tryParse)(c.text, value), c.expected == Parsed::Ok) << '[' << c.text << ']';
    EXPECT_EQ(value, c.expected == Parsed::Ok ? static_cast<I>(c.value) : 0) << '[' << c.text << ']';
    switch (c.expected) {
        case Parsed::Ok:
            EXPECT_EQ(((*culture).*parse)(c.text), static_cast<I>(c.value)) << '[' << c.text << ']';
            break;
        case Parsed::Malformed:
            // Caught by hand because EXPECT_THROW would check the type but not the message.
            try {
                ((*culture).*parse)(c.text);
                ADD_FAILURE() << '[' << c.text << "] parsed";
            } catch (const FormatError& e) {
                EXPECT_EQ(std::string(e.what()).find("outside"), std::string::npos) << e.what();
            }
            break;
        case Parsed::OutOfRange:
            try {
                ((*culture).*parse)(c.text);
                ADD_FAILURE() << '[' << c.text << "] parsed";
            } catch (const FormatError& e) {
                EXPECT_NE(std::string(e.what()).find("outside"), std::string::npos) << e.what();
            }
            break;
    }
}

// Guards: int32 parsing takes surrounding white space, one sign and the full range, and nothing else.
TEST_F(CultureTest, ParseInt32AcceptsOnlyTheIntegerForm) {
    // Leading zeros do not count towards the range, so 21 digits can still be 12. The form is
    // judged before the range: "99999999999x" is too large as well, yet it must be reported as
    // malformed. The lower limit has a magnitude one above the upper one, so negating a parsed
    // positive int32 could not reach it.
    const ParseCase cases[] = {
        {"0", Parsed::Ok, 0},
        {"+42", Parsed::Ok, 42},
        {"-42", Parsed::Ok, -42},
        {" \t-7\r\n", Parsed::Ok, -7},
        {"-0", Parsed::Ok, 0},
        {"000000000000000000012", Parsed::Ok, 12},
        {"2147483647", Parsed::Ok, 2147483647},
        {"-2147483648", Parsed::Ok, -2147483648LL},
        {"2147483648", Parsed::OutOfRange, 0},
        {"-2147483649", Parsed::OutOfRange, 0},
        {"99999999999999999999999", Parsed::OutOfRange, 0},
        {"", Parsed::Malformed, 0},
        {"   ", Parsed::Malformed, 0},
        {"+", Parsed::Malformed, 0},
        {"1 2", Parsed::Malformed, 0},
        {"- 5", Parsed::Malformed, 0},
        {"--5", Parsed::Malformed, 0},
        {"+-5", Parsed::Malformed, 0},
        {"5-", Parsed::Malformed, 0},
        {"0x10", Parsed::Malformed, 0},
        {"1.0", Parsed::Malformed, 0},
        {"99999999999x", Parsed::Malformed, 0},
        {"\xD9\xA3", Parsed::Malformed, 0},  // Arabic-Indic digit three
        {"\xC2\xA0"
         "5",
         Parsed::Malformed, 0},  // no-break space is not white space here
    };
    for (const ParseCase& c : cases) {
        CheckParse<std::int32_t>(c, &Culture::TryParseInt32, &Culture::ParseInt32);
    }
    // Null stays out of the table because Parse answers it with ArgumentNullError, where
    // CheckParse expects FormatError.
    std::int32_t v = 1;
    EXPECT_FALSE(Culture::Current()->TryParseInt32(Text(), v));
    EXPECT_THROW(Culture::Current()->ParseInt32(Text()), ArgumentNullError);
}

// Guards: int64 parsing reaches both ends of its range without overflowing.
TEST_F(CultureTest, ParseInt64CoversItsRange) {
    // 18446744073709551616 is 2 to the 64th, which an unsigned 64-bit sum would wrap to 0 and
    // accept. 2147483648 is refused for int32 but must pass here.
    const ParseCase cases[] = {
        {"9223372036854775807", Parsed::Ok, INT64_MAX},
        {" -9223372036854775808 ", Parsed::Ok, INT64_MIN},
        {"2147483648", Parsed::Ok, 2147483648LL},
        {"9223372036854775808", Parsed::OutOfRange, 0},
        {"-9223372036854775809", Parsed::OutOfRange, 0},
        {"18446744073709551616", Parsed::OutOfRange, 0},
        {"++1", Parsed::Malformed, 0},
    };
    for (const ParseCase& c : cases) {
        CheckParse<std::int64_t>(c, &Culture::TryParseInt64, &Culture::ParseInt64);
    }
}

}  // namespace
}  // namespace gh::lang
