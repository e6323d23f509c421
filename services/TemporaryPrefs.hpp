// Process-wide key/value store kept in memory only: four independent tables (integer, flag, text,
// object), empty at each start, never written to storage. Keys compare ordinally; a null key is refused
// by every operation with ArgumentNullError and changes nothing. Stored texts and objects may be null;
// the object table holds references (a reader gets the very object stored).
// One thread at a time: no locks are taken.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/lang/Dictionary.hpp"
#include "platform/lang/Object.hpp"
#include "platform/lang/Text.hpp"

namespace gh::services {

class TemporaryPrefs {
  public:
    using Text = lang::Text;
    using ObjectRef = lang::ObjectRef;

    TemporaryPrefs() = default;

    template <class V>
    using Table = lang::Ref<lang::Dictionary<Text, V>>;

    // The tables, reachable directly too (scripts read them as "Collections.Dictionary<string,int>",
    // "<string,bool>", "<string,string>" and "<string,object>"). Never replaced.
    static inline const Table<std::int32_t> prefsInt =
        std::make_shared<lang::Dictionary<Text, std::int32_t>>();
    static inline const Table<bool> prefsBoolean = std::make_shared<lang::Dictionary<Text, bool>>();
    static inline const Table<Text> prefsString = std::make_shared<lang::Dictionary<Text, Text>>();
    static inline const Table<lang::Value> prefsObject =
        std::make_shared<lang::Dictionary<Text, lang::Value>>();

    // Stores or overwrites the entry in the table of the value's kind.
    static void Set(const Text& key, std::int32_t value);
    static void Set(const Text& key, bool value);
    static void Set(const Text& key, const Text& value);
    // A string literal is text, not a flag.
    static void Set(const Text& key, const char* value) { Set(key, Text(value)); }
    static void Set(const Text& key, const ObjectRef& value);

    // The stored value, or defaultValue when the key is absent (a stored null is returned as null).
    static std::int32_t GetInt(const Text& key, std::int32_t defaultValue);
    static bool GetBoolean(const Text& key, bool defaultValue);
    static Text GetString(const Text& key, const Text& defaultValue);
    static ObjectRef GetObject(const Text& key, const ObjectRef& defaultValue);

    // Removes the key from one table if it is there; an absent key does nothing.
    static void DeleteKeyInt(const Text& key);
    static void DeleteKeyBoolean(const Text& key);
    static void DeleteKeyString(const Text& key);
    static void DeleteKeyObject(const Text& key);
};

}  // namespace gh::services
