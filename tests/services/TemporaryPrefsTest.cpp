/*
 * Exercises a static store of four keyed tables, for integers, flags, texts and objects, through
 * its typed getters, overloaded Set and per-table deletes. The tables belong to the class and
 * outlast a single test, so the fixture empties them around each one and the cases can rely on
 * exact counts. Results are read through the getters and also from the tables themselves, which
 * shows where an overload really stored its value.
 */
#include "services/TemporaryPrefs.hpp"

#include <gtest/gtest.h>

#include <array>

#include "platform/lang/Error.hpp"

namespace gh::services {
namespace {

using lang::Text;

class TemporaryPrefsTest : public ::testing::Test {
  protected:
    // Clearing on both sides keeps a test independent of entries left earlier in the process and
    // leaves none behind, even after a failed expectation.
    void SetUp() override { Clear(); }
    void TearDown() override { Clear(); }
    static void Clear() {
        TemporaryPrefs::prefsInt->Clear();
        TemporaryPrefs::prefsBoolean->Clear();
        TemporaryPrefs::prefsString->Clear();
        TemporaryPrefs::prefsObject->Clear();
    }
};

// Getters on an empty store hand back exactly the default they were given.
TEST_F(TemporaryPrefsTest, AbsentKeysGiveTheDefault) {
    EXPECT_EQ(TemporaryPrefs::GetInt("k", 7), 7);
    EXPECT_TRUE(TemporaryPrefs::GetBoolean("k", true));
    EXPECT_EQ(TemporaryPrefs::GetString("k", "d"), Text("d"));
    EXPECT_EQ(TemporaryPrefs::GetObject("k", nullptr), nullptr);
}

// Presence decides, not the value: a stored null text is returned, not the default.
TEST_F(TemporaryPrefsTest, StoredNullIsReturnedNotTheDefault) {
    TemporaryPrefs::Set("k", Text());
    EXPECT_TRUE(TemporaryPrefs::GetString("k", "d").IsNull());
    // The typed empty reference selects the object overload while still storing null.
    TemporaryPrefs::Set("o", lang::ObjectRef());
    auto fallback = std::make_shared<lang::Object>();
    EXPECT_EQ(TemporaryPrefs::GetObject("o", fallback), nullptr);
}

// The four tables are separate name spaces and a delete touches only its own.
TEST_F(TemporaryPrefsTest, TablesAreIndependent) {
    TemporaryPrefs::Set("k", 1);
    // The second Set replaces the first, so the count stays 1 and the value reads 2.
    TemporaryPrefs::Set("k", 2);
    // A literal converts to bool by a standard conversion, which overload resolution prefers to
    // building a Text, so this call shows that literals still reach the text table.
    TemporaryPrefs::Set("k", "text");
    EXPECT_EQ(TemporaryPrefs::prefsInt->Count(), 1);
    EXPECT_EQ(TemporaryPrefs::GetInt("k", 0), 2);
    EXPECT_FALSE(TemporaryPrefs::GetBoolean("k", false)) << "a literal must not land in the flag table";
    TemporaryPrefs::DeleteKeyInt("k");
    // The default -5 differs from both stored numbers, so getting it proves the entry is gone.
    EXPECT_EQ(TemporaryPrefs::GetInt("k", -5), -5);
    EXPECT_EQ(TemporaryPrefs::GetString("k", nullptr), Text("text"));
    // Deleting an absent key must pass quietly; an exception here would fail the test.
    TemporaryPrefs::DeleteKeyObject("absent");
    TemporaryPrefs::DeleteKeyBoolean("absent");
}

// Each delete, on a key present in all four tables, removes it from its own table and no other.
TEST_F(TemporaryPrefsTest, EachDeleteTouchesOnlyItsOwnTable) {
    struct Case {
        const char* what;
        void (*remove)(const Text&);
        std::array<bool, 4> left;  // int, flag, text, object
    };
    const Case cases[] = {
        {"DeleteKeyInt", &TemporaryPrefs::DeleteKeyInt, {false, true, true, true}},
        {"DeleteKeyBoolean", &TemporaryPrefs::DeleteKeyBoolean, {true, false, true, true}},
        {"DeleteKeyString", &TemporaryPrefs::DeleteKeyString, {true, true, false, true}},
        {"DeleteKeyObject", &TemporaryPrefs::DeleteKeyObject, {true, true, true, false}},
    };
    const Text key("k");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // All four entries are written again for each row, which restores the one the previous row
        // deleted.
        TemporaryPrefs::Set(key, 1);
        TemporaryPrefs::Set(key, true);
        TemporaryPrefs::Set(key, Text("v"));
        TemporaryPrefs::Set(key, std::make_shared<lang::Object>());
        c.remove(key);
        const std::array<bool, 4> left = {
            TemporaryPrefs::prefsInt->ContainsKey(key), TemporaryPrefs::prefsBoolean->ContainsKey(key),
            TemporaryPrefs::prefsString->ContainsKey(key), TemporaryPrefs::prefsObject->ContainsKey(key)};
        EXPECT_EQ(left, c.left);
    }
}

// A key differing only in case misses and yields the default 9. The object check compares
// pointers, so a stored copy would fail it.
TEST_F(TemporaryPrefsTest, KeysAreCaseSensitiveAndObjectsShared) {
    TemporaryPrefs::Set("Key", 3);
    EXPECT_EQ(TemporaryPrefs::GetInt("key", 9), 9);
    auto o = std::make_shared<lang::Object>();
    TemporaryPrefs::Set("o", o);
    EXPECT_EQ(TemporaryPrefs::GetObject("o", nullptr), o);
}

// A null key is refused by every operation, and no table changes.
TEST_F(TemporaryPrefsTest, NullKeyIsRefusedEverywhere) {
    // This one entry lets the final count of 1 reveal both a stray insert and a stray removal.
    TemporaryPrefs::Set("k", 1);
    const Text null;
    const std::vector<std::function<void()>> calls = {
        [&] { TemporaryPrefs::Set(null, 1); },          [&] { TemporaryPrefs::Set(null, true); },
        [&] { TemporaryPrefs::Set(null, Text("v")); },  [&] { TemporaryPrefs::Set(null, lang::ObjectRef()); },
        [&] { TemporaryPrefs::GetInt(null, 0); },       [&] { TemporaryPrefs::GetBoolean(null, false); },
        [&] { TemporaryPrefs::GetString(null, null); }, [&] { TemporaryPrefs::GetObject(null, nullptr); },
        [&] { TemporaryPrefs::DeleteKeyInt(null); },    [&] { TemporaryPrefs::DeleteKeyBoolean(null); },
        [&] { TemporaryPrefs::DeleteKeyString(null); }, [&] { TemporaryPrefs::DeleteKeyObject(null); },
    };
    // The index names the failing call: 0 to 3 are the sets, 4 to 7 the getters, 8 to 11 the
    // deletes.
    for (std::size_t i = 0; i < calls.size(); ++i) {
        EXPECT_THROW(calls[i](), lang::ArgumentNullError) << "operation " << i;
    }
    EXPECT_EQ(TemporaryPrefs::prefsInt->Count(), 1);
    EXPECT_TRUE(TemporaryPrefs::prefsBoolean->IsEmpty());
    EXPECT_TRUE(TemporaryPrefs::prefsString->IsEmpty());
    EXPECT_TRUE(TemporaryPrefs::prefsObject->IsEmpty());
}

}  // namespace
}  // namespace gh::services
