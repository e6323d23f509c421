#include "services/TemporaryPrefs.hpp"

#include "platform/lang/Error.hpp"

namespace gh::services {
namespace {

void CheckKey(const lang::Text& key) {
    lang::ThrowIfNull(key.IsNull(), "key");
}

template <class Map, class V>
void Store(Map& table, const lang::Text& key, const V& value) {
    CheckKey(key);
    table.insert_or_assign(key, value);
}

template <class Map, class V>
V Lookup(const Map& table, const lang::Text& key, const V& defaultValue) {
    CheckKey(key);
    auto it = table.find(key);
    return it == table.end() ? defaultValue : it->second;
}

template <class Map>
void Remove(Map& table, const lang::Text& key) {
    CheckKey(key);
    if (auto it = table.find(key); it != table.end()) {
        table.erase(it);
    }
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
    Store(prefsObject, key, value);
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
    return Lookup(prefsObject, key, defaultValue);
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
