/*
 * Turns declared type names into Target records and keeps one record per name in byName_, so a
 * name is resolved once per table. Named and Of look there first and let Make build what is
 * absent; FindMember and ElementOf follow from one target to the next only when a key or element
 * needs it. Because of this delay, a type with a field of its own type ends in a pointer to its
 * own record instead of endless recursion. The records are held by unique_ptr, so those pointers
 * stay valid while the map grows.
 */
#include "platform/json/detail/Targets.hpp"

#include <array>
#include <optional>
#include <utility>

namespace gh::json::detail {

namespace {

struct WordEntry {
    std::string_view word;
    Kind kind;
};

// Kind::Byte has no word here; the element target of byte[] comes from Targets::ByteElement.
constexpr std::array kWords{
    WordEntry{"", Kind::Object},       WordEntry{"object", Kind::Object}, WordEntry{"script", Kind::Script},
    WordEntry{"bool", Kind::Bool},     WordEntry{"int", Kind::Int},       WordEntry{"uint", Kind::UInt},
    WordEntry{"long", Kind::Long},     WordEntry{"ulong", Kind::ULong},   WordEntry{"float", Kind::Float},
    WordEntry{"double", Kind::Double}, WordEntry{"char", Kind::Char},     WordEntry{"string", Kind::String},
    WordEntry{"byte[]", Kind::Bytes},
};

// Matches by parameter count alone and takes the first constructor that fits, skipping generic
// ones. Null when there is none, so a target's make may be null.
const vm::HostMethodInfo* ConstructorTaking(const vm::HostClass& cls, std::size_t count) {
    for (const vm::HostMethodInfo& c : cls.Constructors()) {
        if (c.parameters.size() == count && c.genericParameterCount == 0) {
            return &c;
        }
    }
    return nullptr;
}

const vm::HostClass* BaseOf(const vm::HostClass& cls) {
    return cls.BaseName().empty() ? nullptr : vm::HostReflection::Global().Find(cls.BaseName());
}

}  // namespace

std::optional<Kind> WordKind(std::string_view name) {
    for (const WordEntry& e : kWords) {
        if (e.word == name) {
            return e.kind;
        }
    }
    return std::nullopt;
}

Target& Targets::Named(std::string_view name) {
    const std::string key(name);
    if (auto it = byName_.find(key); it != byName_.end()) {
        return *it->second;
    }
    // Type words are settled before the domain is asked, and their targets carry just a kind and a
    // name.
    if (std::optional<Kind> word = WordKind(name)) {
        auto t = std::make_unique<Target>();
        t->kind = *word;
        t->name = key;
        return *byName_.emplace(key, std::move(t)).first->second;
    }
    // A name the domain does not find gives a null type, which Make stores as Missing, so a
    // repeated lookup is answered from the table.
    return Make(key, domain_.FindType(name));
}

Target& Targets::Of(const Ref<vm::DomainType>& type) {
    const std::string& name = type->FullName();
    if (auto it = byName_.find(name); it != byName_.end()) {
        return *it->second;
    }
    // A domain type whose full name is a type word gets the word's target, the same one a field
    // declared with that name gets. Otherwise the type in hand is used without a search by name.
    return WordKind(name) ? Named(name) : Make(name, type);
}

Target& Targets::Make(const std::string& name, const Ref<vm::DomainType>& type) {
    auto t = std::make_unique<Target>();
    t->name = name;
    if (!type) {
        t->kind = Kind::Missing;
    } else if (!type->IsHostType()) {
        t->kind = Kind::ScriptType;
        t->script = std::static_pointer_cast<vm::ScriptType>(type);
    } else {
        const vm::HostClass& cls = static_cast<const vm::HostType&>(*type).Class();
        t->cls = &cls;
        if (const vm::CollectionType* c = vm::FindCollectionType(cls)) {
            t->kind = Kind::Collection;
            t->collection = c;
            // A list is made empty and filled through add, so it needs the constructor without
            // parameters; an array needs the one that takes its length.
            t->make = ConstructorTaking(cls, c->isList ? 0 : 1);
            for (const vm::HostMethodInfo& m : cls.Methods()) {
                if (c->isList && m.name == "Add" && !m.isStatic && m.parameters.size() == 1) {
                    t->add = &m;
                }
            }
        } else {
            t->kind = Kind::HostClass;
            t->make = ConstructorTaking(cls, 0);
        }
    }
    return *byName_.emplace(name, std::move(t)).first->second;
}

Member* Targets::FindMember(Target& t, const std::string& key) {
    // Built once per target. The flag is separate from the map because a type without usable keys
    // leaves the map empty, and it would be rebuilt at each key.
    if (!t.membersBuilt) {
        if (t.kind == Kind::ScriptType) {
            // The type's own declarations first: a field it redeclares hides its base's.
            for (Ref<vm::DomainType> d = t.script; d && !d->IsHostType(); d = d->BaseType()) {
                for (const vm::ScriptField& f : static_cast<vm::ScriptType&>(*d).Fields()) {
                    t.members.try_emplace(f.name, Member{f.type, nullptr, nullptr});
                }
            }
        } else if (t.kind == Kind::HostClass) {
            const vm::HostReflection& r = vm::HostReflection::Global();
            // Derived classes come first and try_emplace keeps the earlier entry, so a member
            // declared again hides the one of its base. Static and read-only members are left out,
            // which makes their names unknown keys.
            for (const vm::HostClass* c = t.cls; c; c = BaseOf(*c)) {
                for (const vm::HostMemberInfo& m : c->Members()) {
                    if (!m.isStatic && m.set) {
                        t.members.try_emplace(m.name, Member{r.NameOf(m.type), &m, nullptr});
                    }
                }
            }
        }
        t.membersBuilt = true;
    }
    auto it = t.members.find(key);
    if (it == t.members.end()) {
        return nullptr;
    }
    // Resolved at the first value for this key, so a field whose type the domain lacks does no
    // harm until a text names it. Named adds to byName_ and leaves members alone, so the iterator
    // stays valid.
    if (!it->second.target) {
        it->second.target = &Named(it->second.type);
    }
    return &it->second;
}

// Only for targets of kind Collection, since collection is null in the others.
Target& Targets::ElementOf(Target& t) {
    if (!t.element) {
        t.element = &Named(t.collection->elementName);
    }
    return *t.element;
}

}  // namespace gh::json::detail
