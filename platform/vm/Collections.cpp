// The instantiation table: entries in unique_ptrs that are never released, filed by C++ type and by class.
// One mutex covers a whole registration (naming, the class's registration, filing), so two threads
// registering the same instantiation register it once.
#include "platform/vm/Collections.hpp"

#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace gh::vm {

namespace {

struct CollectionTable {
    std::mutex mutex;
    std::vector<std::unique_ptr<CollectionType>> entries;
    std::unordered_map<std::type_index, const CollectionType*> byType;
    std::unordered_map<const HostClass*, const CollectionType*> byClass;
};

CollectionTable& Table() {
    static CollectionTable* table = new CollectionTable();  // never destroyed: entries stay valid
    return *table;
}

}  // namespace

namespace detail {

const CollectionType& AddCollectionType(const std::type_info& cpp, const HostTypeName& element, bool isList,
                                        DefineCollection define) {
    CollectionTable& table = Table();
    std::lock_guard lock(table.mutex);
    if (auto it = table.byType.find(std::type_index(cpp)); it != table.byType.end()) {
        return *it->second;
    }
    HostReflection& r = HostReflection::Global();
    auto type = std::make_unique<CollectionType>();
    type->elementName = r.NameOf(element);
    type->fullName = isList ? "Collections.List<" + type->elementName + ">" : type->elementName + "[]";
    type->isList = isList;
    type->cpp = &cpp;
    if (element.cpp && !r.Find(*element.cpp)) {
        throw lang::InvalidOperationError(std::string("Failed to register the ") +
                                          (isList ? "list" : "array") + " of '" + element.cpp->name() +
                                          "': the element class is not registered.");
    }
    define(r, *type);
    type->cls = r.Find(type->fullName);
    const CollectionType* p = type.get();
    table.entries.push_back(std::move(type));
    table.byType.emplace(std::type_index(cpp), p);
    table.byClass.emplace(p->cls, p);
    return *p;
}

}  // namespace detail

void RegisterCollectionTypes() {
    RegisterArrayType<lang::Value>();
    RegisterArrayType<std::int32_t>();
    RegisterArrayType<lang::Text>();
    RegisterListType<lang::Value>();
    RegisterListType<std::int32_t>();
    RegisterListType<lang::Text>();
}

std::vector<const CollectionType*> CollectionTypes() {
    CollectionTable& table = Table();
    std::lock_guard lock(table.mutex);
    std::vector<const CollectionType*> out;
    for (const auto& e : table.entries) {
        out.push_back(e.get());
    }
    return out;
}

const CollectionType* FindCollectionType(const HostClass& cls) {
    CollectionTable& table = Table();
    std::lock_guard lock(table.mutex);
    auto it = table.byClass.find(&cls);
    return it == table.byClass.end() ? nullptr : it->second;
}

}  // namespace gh::vm
