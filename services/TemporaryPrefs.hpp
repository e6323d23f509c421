// Process-wide key/value store kept in memory only: four independent tables (integer, flag, text,
// object), empty at each start, never written to storage. Keys compare ordinally; a null key is refused
// by every operation with ArgumentNullError and changes nothing. Stored texts and objects may be null;
// the object table holds references (a reader gets the very object stored).
// One thread at a time: no locks are taken.
#pragma once

#include <cstdint>
#include <unordered_map>

#include "platform/lang/Object.hpp"
#include "platform/lang/Text.hpp"

namespace gh::services {

class TemporaryPrefs {
  public:
    using Text = lang::Text;
    using ObjectRef = lang::ObjectRef;

    TemporaryPrefs() = default;

    // The tables, reachable directly too. Never replaced.
    static inline std::unordered_map<Text, std::int32_t> prefsInt;
    static inline std::unordered_map<Text, bool> prefsBoolean;
    static inline std::unordered_map<Text, Text> prefsString;
    static inline std::unordered_map<Text, ObjectRef> prefsObject;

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
