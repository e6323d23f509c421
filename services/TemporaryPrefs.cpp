/*
 * Routes each typed Set, Get and DeleteKey call to one of four in-memory tables through three
 * shared templates, which check the key before they touch the table. The tables are independent,
 * so the same key can hold an integer and a text at once, and deleting one leaves the other.
 */
#include "services/TemporaryPrefs.hpp"

#include "platform/lang/Error.hpp"

namespace gh::services {
namespace {

void CheckKey(const lang::Text& key) {
    lang::ThrowIfNull(key.IsNull(), "key");
}

template <class Table, class V>
void Store(const Table& table, const lang::Text& key, const V& value) {
    CheckKey(key);
    table->Set(key, value);
}

template <class Table, class V>
V Lookup(const Table& table, const lang::Text& key, const V& defaultValue) {
    CheckKey(key);
    // Starts as the default because the result of TryGetValue is ignored: on a miss, what is left
    // here is the answer.
    V value = defaultValue;
    table->TryGetValue(key, value);
    return value;
}

template <class Table>
void Remove(const Table& table, const lang::Text& key) {
    CheckKey(key);
    table->Remove(key);
}

}  // namespace

void TemporaryPrefs::Set(const Text& key, std::int32_t value) {
    Store(prefsInt, key, value);
}
void TemporaryPrefs::Set(const Text& key, bool value) {
    Store(prefsBoolean, key, value);
}
void TemporaryPrefs::Set(const Text& key, const Text& value) {
    Store(prefsString, key, value);
}
void TemporaryPrefs::Set(const Text& key, const ObjectRef& value) {
    // The object table holds lang::Value, so the reference is wrapped here and GetObject unwraps
    // it again.
    Store(prefsObject, key, lang::Value(value));
}

std::int32_t TemporaryPrefs::GetInt(const Text& key, std::int32_t defaultValue) {
    return Lookup(prefsInt, key, defaultValue);
}
bool TemporaryPrefs::GetBoolean(const Text& key, bool defaultValue) {
    return Lookup(prefsBoolean, key, defaultValue);
}
lang::Text TemporaryPrefs::GetString(const Text& key, const Text& defaultValue) {
    return Lookup(prefsString, key, defaultValue);
}
lang::ObjectRef TemporaryPrefs::GetObject(const Text& key, const ObjectRef& defaultValue) {
    // The default is wrapped too, so a hit and a miss leave through the same Get.
    return Lookup(prefsObject, key, lang::Value(defaultValue)).Get<ObjectRef>();
}

void TemporaryPrefs::DeleteKeyInt(const Text& key) {
    Remove(prefsInt, key);
}
void TemporaryPrefs::DeleteKeyBoolean(const Text& key) {
    Remove(prefsBoolean, key);
}
void TemporaryPrefs::DeleteKeyString(const Text& key) {
    Remove(prefsString, key);
}
void TemporaryPrefs::DeleteKeyObject(const Text& key) {
    Remove(prefsObject, key);
}

}  // namespace gh::services
