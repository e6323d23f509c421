// The protocol-buffers serializer over script objects: the entry points that scripts call (serialize a
// script object into a stream, deserialize a message type from a stream) and the two process-wide hook
// slots that the host sets.
//
// Writing: the fields of the message type are written in number order (proto3 encoding). A field that
// holds its protocol default is not written: 0, 0.0 (but -0.0 is), false, null or empty text and bytes, a
// null message, a null or empty list; protoc writes the same bytes for the same values. Repeated fields
// take any host list or array (lang::Sequence); packed ones are written packed.
//
// Reading replaces, it does not merge: after a read, every protocol field of the object holds what the
// input says, and a field the input lacks holds its protocol default (0, false, "" and an empty byte
// array, nil for a message). Every repeated field gets a new list holding the input's elements in their
// order, whatever list it held before. Fields without a protocol form are left alone. A singular field
// that occurs more than once takes its last occurrence (a message too: no merge). Scalar repeated fields
// read both packed and unpacked; unknown fields are skipped by wire type, groups included. Hazard: a list
// of messages holds script objects, so a script object holding it makes the cycle that Domain.hpp
// describes (its domain lives until Domain::Close, or until the list is let go).
//
// Bad input: one structural pass checks the whole input (tags, wire types against the declared fields,
// lengths, nesting, UTF-8 of string fields) before any object is created or written, so a malformed
// input raises lang::FormatError naming the offset and the field and leaves every object as it was.
// A string field that is not well-formed UTF-8 is refused, as protoc refuses it.
//
// Objects: every script-type object that a read needs, the outermost and each nested one, comes from the
// create-instance hook when one is set, else from Domain::Instantiate in the message type's domain. The
// hook may hand out one object for every request of a name (a pool): a type that occurs twice in one
// message then gives both places that one object, filled by the later occurrence.
//
// Types: the type under which an object is written is the real-type hook's answer when a hook is set (a
// null answer: the object's own type), else the object's own type. Before asking the hook, the serializer
// files the object's own type in its registry (MessageRegistry), so the hook finds it there.
//
// Threads: no locks; the hook slots and the registry serve one thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "platform/lang/MemoryStream.hpp"
#include "platform/lang/Text.hpp"
#include "platform/proto/MessageType.hpp"
#include "platform/vm/ScriptObject.hpp"

namespace gh::proto {

// Takes a message type's full name, gives the object to fill (null: none).
using CreateInstanceHook = std::function<lang::ObjectRef(const lang::Text& fullName)>;
// Takes an object about to be written, gives the message type under which to write it (null: none).
using RealTypeHook = std::function<Ref<vm::NativeType>(const lang::ObjectRef& object)>;

class Serializer {
  public:
    // Replace the process-wide hooks (an empty function empties the slot). Both are empty at first. The
    // slots keep the functions, and what they hold, until replaced.
    static void SetCreateInstanceHook(CreateInstanceHook hook);
    static void SetRealTypeHook(RealTypeHook hook);
    // What the slots hold (empty functions while unset).
    static const CreateInstanceHook& GetCreateInstanceHook() noexcept;
    static const RealTypeHook& GetRealTypeHook() noexcept;

    // Writes `object` at the stream's position as the message of its type (see above). Raises
    // ArgumentNullError for a null stream or object; ArgumentError for a field value that its protocol
    // type cannot hold (a number out of range, a text that is not UTF-8, a list element of another
    // kind); InvalidOperationError for messages nested deeper than kMaxDepth (a cycle); what the hook,
    // the stream and compiling the type raise. On failure the stream is unchanged.
    static void Serialize(const Ref<lang::MemoryStream>& stream, const Ref<vm::ScriptObject>& object);
    // Reads the stream from its position to its end as a message of the script type `type` stands for,
    // into a new object (see above), and leaves the position at the end. Raises ArgumentNullError for a
    // null type or stream; NotSupportedError for a view of a host type; InvalidOperationError when its
    // domain is gone or the create hook gives null (naming the type); InvalidCastError when the hook gives
    // no script object; FormatError for malformed input (the position is then unchanged).
    static Ref<vm::ScriptObject> Deserialize(const Ref<vm::NativeType>& type,
                                             const Ref<lang::MemoryStream>& stream);

    // The same over byte buffers: append `object`'s message to `out`; read `bytes` into a new object of
    // `type`, or into `target` (which keeps its identity) as a message of `target`'s own type.
    static void Write(const Ref<vm::ScriptObject>& object, std::vector<std::uint8_t>& out);
    static Ref<vm::ScriptObject> Read(const Ref<MessageType>& type, std::span<const std::uint8_t> bytes);
    static void ReadInto(const Ref<vm::ScriptObject>& target, std::span<const std::uint8_t> bytes);

    // Raises FormatError when `bytes` is no well-formed message of `type` (the structural pass alone).
    static void Check(const Ref<MessageType>& type, std::span<const std::uint8_t> bytes);
};

// Registers for scripts, into HostReflection::Global(): "IO.MemoryStream" (constructors () and (byte[]),
// Length, Position, SetLength, Read, Write, ToArray), the lists that repeated fields use, and
// "ProtoBuf.Serializer" with Serialize(stream, script) and Deserialize(type, stream). Idempotent.
void RegisterProtoTypes();

}  // namespace gh::proto
