// The sensitive-word filter: queries under en-US and tr-TR, the word-list file (valid and damaged
// forms), the ill-formed text decision, and the asynchronous load against a real player's main-thread
// queue.
#include "services/SensitiveWordsNative.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/lang/Culture.hpp"
#include "platform/lang/Error.hpp"
#include "tests/services/TestBytes.hpp"
#include "tests/services/WordLists.hpp"
#include "tests/support/EngineFixture.hpp"

namespace gh::services {
namespace {

using lang::Bytes;
using lang::Text;
using test::WordFile;

// Makes `name` the current culture for its life.
class CultureScope {
  public:
    explicit CultureScope(const char* name) : previous_(lang::Culture::Current()->Name()) {
        lang::Culture::SetCurrent(name);
    }
    ~CultureScope() { lang::Culture::SetCurrent(previous_); }
    CultureScope(const CultureScope&) = delete;
    CultureScope& operator=(const CultureScope&) = delete;

  private:
    Text previous_;
};

TextList List(std::vector<Text> words) {
    return MakeTextList(std::move(words));
}

std::vector<std::string> Entries(const SensitiveWordsNative& filter) {
    std::vector<std::string> out;
    for (const Text& t : filter.Words()->Items()) {
        out.emplace_back(t.View());
    }
    return out;
}

struct QueryCase {
    const char* culture;
    std::vector<Text> list;
    Text word;
    bool contains, is;
};

// Guards the query steps: lower-casing the text and never the list, the hash hit, the substring scan,
// null and empty text, and the culture's own case rules (tr-TR: I is dotless ı, İ is i).
TEST(SensitiveWordsTest, QueriesLowerCaseTheTextUnderTheCurrentCulture) {
    const std::vector<Text> badHell = {"bad", "hell"};
    const QueryCase cases[] = {
        {"en-US", badHell, "Hello", true, false},
        {"en-US", badHell, "BAD", true, true},
        {"en-US", badHell, "so bad!", true, false},
        {"en-US", badHell, "good", false, false},
        {"en-US", badHell, "", false, false},
        {"en-US", badHell, Text(), false, false},
        {"en-US", {"Bad"}, "bad", false, false},
        {"en-US", {"Bad"}, "Bad", false, false},
        {"en-US", {"", "x"}, "anything", true, false},
        {"en-US", {"", "x"}, "X", true, true},
        {"en-US", {"", "x"}, "", false, false},
        {"en-US", {"kır"}, "KIR", false, false},
        {"tr-TR", {"kır"}, "KIR", true, true},
        {"en-US", {"kir"}, "KIR", true, true},
        {"tr-TR", {"kir"}, "KIR", false, false},
        {"tr-TR", {"istanbul"}, "İSTANBUL", true, true},
        {"en-US", {"istanbul"}, "İSTANBUL", false, false},
        {"tr-TR", {"ı"}, "BIG", true, false},
        {"en-US", {"straße"}, "STRASSE", false, false},
        {"en-US", {"straße"}, "STRAẞE", true, true},
    };
    for (const QueryCase& c : cases) {
        CultureScope culture(c.culture);
        SensitiveWordsNative filter;
        filter.SetWords(List(c.list));
        EXPECT_EQ(filter.ContainsSensitiveWords(c.word), c.contains) << c.culture << " " << c.word;
        EXPECT_EQ(filter.IsSensitiveWords(c.word), c.is) << c.culture << " " << c.word;
    }
}

// Guards the state error with no list (only for text that would need one) and the null entry, which
// a hash hit or an earlier substring hit never reaches.
TEST(SensitiveWordsTest, MissingListAndNullEntriesRaise) {
    SensitiveWordsNative filter;
    EXPECT_TRUE(filter.Words() == nullptr);
    EXPECT_FALSE(filter.ContainsSensitiveWords(Text()));
    EXPECT_FALSE(filter.IsSensitiveWords(""));
    EXPECT_THROW(filter.ContainsSensitiveWords("a"), lang::InvalidOperationError);
    EXPECT_THROW(filter.IsSensitiveWords("a"), lang::InvalidOperationError);

    filter.SetWords(List({"ab", Text(), "cd"}));
    EXPECT_TRUE(filter.ContainsSensitiveWords("cd")) << "a hash hit needs no scan";
    EXPECT_TRUE(filter.ContainsSensitiveWords("xaby")) << "an earlier hit ends the scan";
    EXPECT_THROW(filter.ContainsSensitiveWords("xcdy"), lang::ArgumentError);
    EXPECT_FALSE(filter.IsSensitiveWords("xcdy"));
}

// Guards that the list is installed itself, as given, and that a null list is refused keeping it.
TEST(SensitiveWordsTest, InstalledListIsTheOneGiven) {
    SensitiveWordsNative filter;
    const TextList words = List({"b", "b", " a "});
    filter.SetWords(words);
    EXPECT_EQ(filter.Words(), words);
    EXPECT_THROW(filter.SetWords(TextList()), lang::ArgumentError);
    EXPECT_EQ(filter.Words(), words);
    EXPECT_TRUE(filter.IsSensitiveWords(" A "));
    EXPECT_FALSE(filter.IsSensitiveWords("A"));
}

// Guards the reader on valid files: entries in file order, as written, with the length forms the
// format allows (two-byte lengths, padded and five-byte prefixes whose bits past the 32nd fall off),
// ill-formed UTF-8 repaired, and bytes after the last entry ignored.
TEST(SensitiveWordsTest, FileEntriesReadInOrder) {
    const std::string long128(128, 'q');
    struct Case {
        const char* name;
        Bytes file;
        std::vector<std::string> entries;
    };
    const Case cases[] = {
        {"empty list", Bytes::From(test::FromHex("00000000")), {}},
        {"plain", WordFile({"Bad", "", "bad", "bad", "h\xC3\xA9"}), {"Bad", "", "bad", "bad", "h\xC3\xA9"}},
        {"128 bytes", WordFile({long128}), {long128}},
        {"trailing bytes",
         Bytes::From(test::FromHex("01000000"
                                   "026869"
                                   "ffff00")),
         {"hi"}},
        {"padded length",
         Bytes::From(test::FromHex("01000000"
                                   "8100"
                                   "61")),
         {"a"}},
        {"five-byte length",
         Bytes::From(test::FromHex("02000000"
                                   "8180808000"
                                   "61"
                                   "8080808070")),
         {"a", ""}},
        {"ill-formed UTF-8",
         Bytes::From(test::FromHex("02000000"
                                   "0362ff64"
                                   "02e282")),
         {"b\xEF\xBF\xBD"
          "d",
          "\xEF\xBF\xBD"}},
    };
    for (const Case& c : cases) {
        SensitiveWordsNative filter;
        filter.SetWords(c.file);
        EXPECT_EQ(Entries(filter), c.entries) << c.name;
    }
    // 0x80 0x01 is one length of 128.
    EXPECT_EQ(test::ToHex(WordFile({long128}).Span().subspan(4, 2)), "8001");
}

// Guards every damaged form: FormatError naming the field and offset, nothing installed, the list
// before kept (the very object). A huge count must fail before anything is reserved for it.
TEST(SensitiveWordsTest, DamagedFileRaisesAndKeepsTheInstalledList) {
    struct Case {
        const char* hex;
        const char* message;
    };
    const Case cases[] = {
        {"", "'count': it needs 4 bytes at offset 0, and 0 remain"},
        {"010000", "'count': it needs 4 bytes at offset 0, and 3 remain"},
        {"ffffffff", "'count': -1 at offset 0 is negative"},
        {"ffffff7f"
         "00",
         "'count': 2147483647 entries cannot fit in the 1 bytes after offset 4"},
        {"02000000"
         "0161",
         "'entry 1': the length at offset 6 ends with the data"},
        {"02000000"
         "0161"
         "05616263",
         "'entry 1': it needs 5 bytes at offset 7, and 3 remain"},
        {"01000000"
         "80",
         "'entry 0': the length at offset 4 ends with the data"},
        {"01000000"
         "8080808080"
         "00",
         "'entry 0': the length at offset 4 runs past 5 bytes"},
        {"01000000"
         "8080808008",
         "'entry 0': the length -2147483648 at offset 4 is negative"},
        {"01000000"
         "ffffffff0f"
         "00",
         "'entry 0': the length -1 at offset 4 is negative"},
    };
    for (const Case& c : cases) {
        SensitiveWordsNative filter;
        const TextList before = List({"kept"});
        filter.SetWords(before);
        try {
            filter.SetWords(Bytes::From(test::FromHex(c.hex)));
            ADD_FAILURE() << c.hex << ": no error";
        } catch (const lang::FormatError& e) {
            EXPECT_EQ(std::string(e.what()), std::string("Failed to read word list ") + c.message + ".");
        }
        EXPECT_EQ(filter.Words(), before) << c.hex;
    }
    SensitiveWordsNative filter;
    EXPECT_THROW(filter.SetWords(Bytes()), lang::ArgumentNullError);
    EXPECT_TRUE(filter.Words() == nullptr);
}

// Guards the decision on ill-formed text under test: it is read as the file's texts are (U+FFFD for
// each ill-formed sequence), so a query with the bytes a damaged entry had still matches it.
TEST(SensitiveWordsTest, IllFormedQueryMatchesTheRepairedEntry) {
    CultureScope culture("en-US");
    SensitiveWordsNative filter;
    filter.SetWords(
        WordFile({"b\xFF"
                  "d"}));
    EXPECT_TRUE(
        filter.IsSensitiveWords("B\xFF"
                                "D"));
    EXPECT_TRUE(
        filter.ContainsSensitiveWords("aB\xFE"
                                      "Dc"));
    EXPECT_FALSE(filter.ContainsSensitiveWords("bd"));
}

class SensitiveWordsAsyncTest : public engine::testkit::EngineFixture {
  protected:
    // Runs frames (waiting a little in each, for the worker) until `done` holds; false after 5 s.
    bool RunUntil(const std::function<bool()>& done) {
        return player.RunUntil(
            [&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                return done();
            },
            5000);
    }
};

// Guards the asynchronous load: it returns before onComplete, which runs once on the main thread in a
// later frame, after the new list is installed; a failed load calls it all the same and keeps the list.
TEST_F(SensitiveWordsAsyncTest, OnCompleteRunsOnceInALaterFrame) {
    StartPlayer();
    SensitiveWordsNative filter;
    const TextList before = List({"old"});
    filter.SetWords(before);
    const auto mainThread = std::this_thread::get_id();
    struct Run {
        Bytes file;
        std::vector<std::string> after;
    };
    const Run runs[] = {
        {WordFile({"new", "words"}), {"new", "words"}},
        {Bytes::From(test::FromHex("05000000"
                                   "00")),
         {"new", "words"}},
        {Bytes(), {"new", "words"}},
    };
    for (const Run& run : runs) {
        int calls = 0;
        bool onMainThread = false;
        bool installedFirst = false;
        filter.SetWordsAsync(run.file, lang::Delegate<void()>([&] {
                                 ++calls;
                                 onMainThread = std::this_thread::get_id() == mainThread;
                                 installedFirst = Entries(filter) == run.after;
                             }));
        EXPECT_EQ(calls, 0) << "onComplete ran inside the call";
        ASSERT_TRUE(RunUntil([&] { return calls > 0; }));
        player.RunFrames(3);
        EXPECT_EQ(calls, 1);
        EXPECT_TRUE(onMainThread);
        EXPECT_TRUE(installedFirst);
    }
    filter.SetWordsAsync(WordFile({"quiet"}), nullptr);
    EXPECT_TRUE(RunUntil([&] { return Entries(filter) == std::vector<std::string>{"quiet"}; }));
    EXPECT_TRUE(failures.empty());
}

// Guards that the load does not read the caller's array after the call: changing it at once must not
// change what gets installed.
TEST_F(SensitiveWordsAsyncTest, LoadReadsTheBytesAsTheyWereAtTheCall) {
    StartPlayer();
    SensitiveWordsNative filter;
    Bytes file = WordFile({"first"});
    bool done = false;
    filter.SetWordsAsync(file, lang::Delegate<void()>([&] { done = true; }));
    std::fill(file.Span().begin(), file.Span().end(), std::uint8_t{0xFF});
    ASSERT_TRUE(RunUntil([&] { return done; }));
    EXPECT_EQ(Entries(filter), std::vector<std::string>{"first"});
}

}  // namespace
}  // namespace gh::services
