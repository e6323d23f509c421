// Compiling a script type's protocol declarations and the registry of the results. The registry is a
// plain process-wide map; entries whose domain has gone stay until a type of the same name replaces them
// and read as absent meanwhile.
#include "platform/proto/MessageType.hpp"

#include <algorithm>
#include <array>
#include <unordered_map>

#include "platform/lang/Error.hpp"
#include "platform/proto/Wire.hpp"
#include "platform/vm/Domain.hpp"
#include "platform/vm/Errors.hpp"

namespace gh::proto {

namespace {

// Turns the protocol fields declared on a script type and its script bases into a table searched
// by field number, and keeps one such table per full type name. MessageRegistry::For starts the
// work: it runs the MessageType constructor, which checks each declaration through Compile and
// raises on the first bad one. Find and Get only read what For has stored, so For must have met a
// type before its name can be found. Links between message types are left open at that point and
// made on demand by Nested, which goes back through For.
constexpr std::array<std::string_view, 17> kNames = {
    "double",  "float",    "int32",    "int64", "uint32", "uint64", "sint32", "sint64", "fixed32",
    "fixed64", "sfixed32", "sfixed64", "bool",  "enum",   "string", "bytes",  "message"};

// Highest field number served by the direct index byNumber_; larger ones take a binary search, so
// one huge number cannot make the index huge.
constexpr std::uint32_t kDenseNumbers = 256;

// With is_transparent and std::equal_to<>, find() takes a string_view as it is, without building a
// std::string for each lookup.
struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

std::unordered_map<std::string, Ref<MessageType>, NameHash, std::equal_to<>>& Entries() {
    static std::unordered_map<std::string, Ref<MessageType>, NameHash, std::equal_to<>> entries;
    return entries;
}

// The script type word of one value of a protocol type.
std::string ElementTypeFor(ProtoType t, const std::string& messageType) {
    switch (t) {
        case ProtoType::Double:
            return "double";
        case ProtoType::Float:
            return "float";
        case ProtoType::Int64:
        case ProtoType::SInt64:
        case ProtoType::SFixed64:
            return "long";
        case ProtoType::UInt32:
        case ProtoType::Fixed32:
            return "uint";
        case ProtoType::UInt64:
        case ProtoType::Fixed64:
            return "ulong";
        case ProtoType::Bool:
            return "bool";
        case ProtoType::String:
            return "string";
        case ProtoType::Bytes:
            return "byte[]";
        case ProtoType::Message:
            return messageType;
        // The 32-bit signed types and enum end here, so an enum field is held as a plain int.
        default:
            return "int";
    }
}

[[noreturn]] void Refuse(const std::string& type, const std::string& field, const std::string& reason) {
    throw lang::ArgumentError("Failed to declare message field '" + type + "." + field + "': " + reason +
                              ".");
}

// The caller must have checked that f.message is set. The returned field has no nested type yet,
// only its name.
MessageField Compile(const std::string& typeName, const vm::ScriptField& f) {
    const vm::ScriptMessageField& m = *f.message;
    MessageField out;
    out.name = f.name;
    // Tested before the cast below, which would turn a negative number into a large unsigned one.
    if (m.number < 1 || m.number > kMaxFieldNumber) {
        Refuse(typeName, f.name, "the number " + std::to_string(m.number) + " is outside 1..536870911");
    }
    out.number = static_cast<std::uint32_t>(m.number);
    const auto it = std::find(kNames.begin(), kNames.end(), m.protoType);
    if (it == kNames.end()) {
        Refuse(typeName, f.name, "'" + m.protoType + "' is no protocol type");
    }
    // The position in kNames is the enum value, so the names must stay in the order of the
    // ProtoType enumerators; ProtoTypeName relies on the same match.
    out.type = static_cast<ProtoType>(it - kNames.begin());
    out.repeated = m.repeated;
    out.packed = m.packed;
    const bool delimited =
        out.type == ProtoType::String || out.type == ProtoType::Bytes || out.type == ProtoType::Message;
    if (out.packed && delimited) {
        Refuse(typeName, f.name, "a " + m.protoType + " field cannot be packed");
    }
    if (out.type == ProtoType::Message) {
        if (m.messageType.empty()) {
            Refuse(typeName, f.name, "a message field needs its type");
        }
        out.messageType = m.messageType;
    } else if (!m.messageType.empty()) {
        Refuse(typeName, f.name, "only a message field takes a type");
    }
    // A read writes the field only after the whole input has been checked, so the declared type must
    // take what the read gives.
    const std::string expected = DeclaredTypeFor(out);
    // A repeated int32 must be declared 'Collections.List<int>' or 'object'. The looser 'script'
    // is accepted for a single message only, not for a list of them.
    const bool fits = f.type == "object" || f.type == expected ||
                      (out.type == ProtoType::Message && !out.repeated && f.type == "script");
    if (!fits) {
        Refuse(
            typeName, f.name,
            "a " + m.protoType + " field is declared '" + expected + "' or 'object', not '" + f.type + "'");
    }
    return out;
}

}  // namespace

std::string DeclaredTypeFor(const MessageField& f) {
    if (!f.repeated) {
        return ElementTypeFor(f.type, f.messageType);
    }
    // Lists of bytes or messages are declared with object elements, so a repeated sint64 gives
    // 'Collections.List<long>' but a repeated bytes gives 'Collections.List<object>'. The message
    // name is therefore never needed in the list case.
    const bool objects = f.type == ProtoType::Bytes || f.type == ProtoType::Message;
    return "Collections.List<" + (objects ? std::string("object") : ElementTypeFor(f.type, {})) + ">";
}

std::string_view ProtoTypeName(ProtoType t) noexcept {
    return kNames[static_cast<std::size_t>(t)];
}

MessageType::MessageType(const Ref<vm::ScriptType>& type)
    : fullName_(type->FullName()), type_(type), raw_(type.get()) {
    std::vector<Ref<vm::ScriptType>> chain;  // this type and its script bases, the root-most last
    for (Ref<vm::ScriptType> t = type; t;) {
        chain.push_back(t);
        // The cast gives null at the first base that is not a script type, which ends the walk.
        t = std::dynamic_pointer_cast<vm::ScriptType>(t->BaseType());
    }
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        for (const vm::ScriptField& f : (*it)->Fields()) {
            if (f.message) {
                // Inherited fields are compiled under this type's name, so an error names the
                // derived type even when a base declared the field.
                fields_.push_back(Compile(fullName_, f));
            }
        }
    }
    // Sorting puts equal numbers side by side for the duplicate check below, makes back() the
    // highest number, and is what the binary search in FindField needs. A number used in both a
    // base and a derived type counts as a duplicate.
    std::sort(fields_.begin(), fields_.end(),
              [](const MessageField& a, const MessageField& b) { return a.number < b.number; });
    for (std::size_t i = 1; i < fields_.size(); ++i) {
        if (fields_[i].number == fields_[i - 1].number) {
            Refuse(fullName_, fields_[i].name,
                   "the number " + std::to_string(fields_[i].number) + " is taken by '" +
                       fields_[i - 1].name + "'");
        }
    }
    // Numbers 1, 3 and 300 give top 256 and 257 slots: slot 1 holds index 0, slot 3 holds index 1,
    // and 300 is left to the binary search. Without fields a single slot of -1 remains. The slots
    // are positions in fields_, so that vector must not be reordered afterwards.
    const std::uint32_t top = fields_.empty() ? 0 : std::min(fields_.back().number, kDenseNumbers);
    byNumber_.assign(top + 1, -1);
    for (std::size_t i = 0; i < fields_.size() && fields_[i].number <= top; ++i) {
        byNumber_[fields_[i].number] = static_cast<std::int32_t>(i);
    }
}

const MessageField* MessageType::FindField(std::uint32_t number) const noexcept {
    if (number < byNumber_.size()) {
        const std::int32_t i = byNumber_[number];
        return i < 0 ? nullptr : &fields_[static_cast<std::size_t>(i)];
    }
    // The index is shorter than this number, so it ends at the highest declared field. With a
    // highest field of 3, a lookup of 7 stops here without a search.
    if (number <= kDenseNumbers) {
        return nullptr;
    }
    const auto it = std::lower_bound(fields_.begin(), fields_.end(), number,
                                     [](const MessageField& f, std::uint32_t n) { return f.number < n; });
    return it != fields_.end() && it->number == number ? &*it : nullptr;
}

MessageField* MessageType::FindField(std::uint32_t number) noexcept {
    return const_cast<MessageField*>(std::as_const(*this).FindField(number));
}

// Resolving on first use rather than in the constructor lets message types refer to themselves or
// to each other without endless compiling. Pass one of this type's own fields, as the domain
// searched and the error text come from this type.
Ref<MessageType> MessageType::Nested(MessageField& f) {
    // Both tests are needed: a description can still be held somewhere after its script type has
    // gone, and must then be resolved again.
    if (Ref<MessageType> known = f.nested.lock(); known && !known->type_.expired()) {
        return known;
    }
    Ref<vm::ScriptType> self = Type();
    Ref<vm::Domain> domain = self ? self->GetDomain() : nullptr;
    Ref<vm::ScriptType> nested = domain ? domain->FindScriptType(f.messageType) : nullptr;
    if (!nested) {
        throw vm::TypeLoadError("Failed to resolve message field '" + fullName_ + "." + f.name + "': " +
                                (domain ? "the domain holds no script type '" + f.messageType + "'"
                                        : std::string("its domain is gone")) +
                                ".");
    }
    Ref<MessageType> t = MessageRegistry::For(nested);
    f.nested = t;
    return t;
}

Ref<MessageType> MessageRegistry::For(const Ref<vm::ScriptType>& type) {
    if (!type) {
        throw lang::ArgumentNullError("Value cannot be null: 'type'.");
    }
    auto& entries = Entries();
    auto it = entries.find(type->FullName());
    if (it != entries.end() && it->second->IsFor(*type)) {
        return it->second;
    }
    // Compiling comes before any change to the map, so a declaration that raises leaves the old
    // entry in place. The constructor does not touch the registry, so the iterator found above
    // stays valid.
    auto compiled = std::make_shared<MessageType>(type);
    if (it != entries.end()) {
        // Another type now has this name. Whoever still holds the old description keeps it alive;
        // new lookups get this one.
        it->second = compiled;
    } else {
        entries.emplace(type->FullName(), compiled);
    }
    return compiled;
}

Ref<MessageType> MessageRegistry::Find(std::string_view fullName) {
    auto& entries = Entries();
    auto it = entries.find(fullName);
    return it != entries.end() && it->second->Type() ? it->second : nullptr;
}

Ref<MessageType> MessageRegistry::Get(std::string_view fullName) {
    Ref<MessageType> t = Find(fullName);
    if (!t) {
        throw lang::KeyNotFoundError("Failed to find message type '" + std::string(fullName) +
                                     "': the serializer has met no live type of that name.");
    }
    return t;
}

}  // namespace gh::proto
