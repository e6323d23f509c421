// What decoding and defaults need to know of a declared type: its kind and, for objects and collections,
// how to make one and what its keys or elements are. Resolved by name within one domain, once per call,
// and kept by the Targets table of that call (targets point to each other; the table owns them all).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/vm/Collections.hpp"
#include "platform/vm/Domain.hpp"
#include "platform/vm/HostReflection.hpp"

namespace gh::json::detail {

using lang::Ref;

enum class Kind {
    Object,  // "object": any value but a JSON object
    Script,  // "script": null only
    Bool,
    Int,
    UInt,
    Long,
    ULong,
    Float,
    Double,
    Char,
    String,
    Bytes,
    ScriptType,
    HostClass,
    Collection,
    Byte,    // an element of byte[]
    Missing  // a name the domain does not hold, or a delegate shape: null only
};

// The kind of a type word ("int", "byte[]"; "" is "object"); none for full names.
std::optional<Kind> WordKind(std::string_view name);

struct Target;

// A key of an object target: the declared type's name and, once a value came for it, its target.
struct Member {
    std::string type;
    const vm::HostMemberInfo* host = nullptr;  // host classes: the member written
    Target* target = nullptr;
};

struct Target {
    Kind kind = Kind::Missing;
    std::string name;                                // the declared name, for messages
    Ref<vm::ScriptType> script;                      // ScriptType
    const vm::HostClass* cls = nullptr;              // HostClass, Collection
    const vm::HostMethodInfo* make = nullptr;        // the parameterless (list) or length (array) constructor
    const vm::HostMethodInfo* add = nullptr;         // lists: Add
    const vm::CollectionType* collection = nullptr;  // Collection
    Target* element = nullptr;                       // Collection: resolved at the first element
    bool membersBuilt = false;
    std::unordered_map<std::string, Member> members;  // ScriptType, HostClass: built at the first key
};

class Targets {
  public:
    explicit Targets(vm::Domain& domain) : domain_(domain) {
        byte_.kind = Kind::Byte;
        byte_.name = "byte";
    }
    // The target of a declared type name (type words, full names).
    Target& Named(std::string_view name);
    // The target of a domain type of this table's domain.
    Target& Of(const Ref<vm::DomainType>& type);
    // The key `key` of the object target `t`, its target resolved; null when it is no key of `t`.
    Member* FindMember(Target& t, const std::string& key);
    // The element target of a collection target.
    Target& ElementOf(Target& t);
    // The element target of byte[].
    Target& ByteElement() { return byte_; }
    vm::Domain& GetDomain() const noexcept { return domain_; }

  private:
    Target& Make(const std::string& name, const Ref<vm::DomainType>& type);
    vm::Domain& domain_;
    Target byte_;
    std::unordered_map<std::string, std::unique_ptr<Target>> byName_;
};

}  // namespace gh::json::detail
