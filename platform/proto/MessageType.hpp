// Message types: the serializer's compiled view of a script type's protocol fields, and the serializer's
// registry of them by full name.
//
// A script type declares its protocol fields in the class library (vm::ScriptMessageField). The first
// time a type reaches the serializer (an entry point, a nested field, an object being written), its
// declarations are checked and compiled into a MessageType, and the registry files it under the type's
// full name. An entry stands for one domain's type: when a type of another domain (or another type under
// the same name) reaches the serializer, it replaces the entry, so after a hand-over the game's objects
// never meet the starter's declarations. No host code writes to the registry.
//
// Ownership: the registry holds its MessageTypes; a MessageType refers to its script type weakly (the
// domain owns its types), so an entry does not keep a domain alive and reads as absent once it is gone.
// Threads: none of this is synchronised; the serializer runs on one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/vm/ScriptType.hpp"

namespace gh::proto {

using lang::Ref;

// The protocol types a field can declare, by their .proto names.
enum class ProtoType : std::uint8_t {
    Double,
    Float,
    Int32,
    Int64,
    UInt32,
    UInt64,
    SInt32,
    SInt64,
    Fixed32,
    Fixed64,
    SFixed32,
    SFixed64,
    Bool,
    Enum,
    String,
    Bytes,
    Message
};

class MessageType;

// One compiled protocol field.
struct MessageField {
    std::string name;  // the script field's name
    std::uint32_t number = 0;
    ProtoType type = ProtoType::Int32;
    bool repeated = false;
    bool packed = false;                // written packed; reading takes both forms for any scalar
    std::string messageType;            // full name of the nested type, for Message fields
    std::weak_ptr<MessageType> nested;  // resolved on first use, in the declaring type's domain
};

class MessageType final : public lang::Object {
  public:
    // Compiles `type`'s protocol fields, its script bases' first. Raises ArgumentError naming the type and
    // the field for a declaration that is not valid: a number outside 1..2^29 - 1 or used twice, an
    // unknown protocol type, `packed` on a length-delimited type, a message field without its type or a
    // type on another field. Raises what reading the type's declarations raises.
    explicit MessageType(const Ref<vm::ScriptType>& type);

    const std::string& FullName() const noexcept { return fullName_; }
    // The script type; null once its domain has gone.
    Ref<vm::ScriptType> Type() const { return type_.lock(); }
    // The fields in number order.
    const std::vector<MessageField>& Fields() const noexcept { return fields_; }
    // The field with `number`; null when the type declares none.
    const MessageField* FindField(std::uint32_t number) const noexcept;
    MessageField* FindField(std::uint32_t number) noexcept;
    // Whether this was compiled from `type` (the same object, not only the same name).
    bool IsFor(const vm::ScriptType& type) const noexcept { return raw_ == &type && !type_.expired(); }

    // The message type of field `f`'s nested type, resolved in this type's domain and filed in the
    // registry on first use. Raises vm::TypeLoadError when the domain holds no script type of that name
    // or is gone.
    Ref<MessageType> Nested(MessageField& f);

  private:
    std::string fullName_;
    std::weak_ptr<vm::ScriptType> type_;
    const vm::ScriptType* raw_;
    std::vector<MessageField> fields_;
    std::vector<std::int32_t> byNumber_;  // dense index for small numbers: field index or -1
};

// The serializer's registry of message types by full name (ordinal).
class MessageRegistry {
  public:
    // The message type of `type`: the filed one when it was compiled from this very type, else a new one,
    // filed under the type's full name in place of any earlier entry. Raises ArgumentNullError for null
    // and what compiling raises.
    static Ref<MessageType> For(const Ref<vm::ScriptType>& type);
    // The entry under `fullName`; null when there is none or its domain has gone.
    static Ref<MessageType> Find(std::string_view fullName);
    // As Find, but raises KeyNotFoundError naming the type when there is no live entry.
    static Ref<MessageType> Get(std::string_view fullName);
};

// The script type a field of `f`'s kind is declared with (besides "object", and "script" for a singular
// message): "int", "ulong", "Game.Child", "Collections.List<long>", "Collections.List<object>" for
// repeated bytes and messages.
std::string DeclaredTypeFor(const MessageField& f);
// The .proto name of a protocol type ("sint32").
std::string_view ProtoTypeName(ProtoType t) noexcept;

}  // namespace gh::proto
