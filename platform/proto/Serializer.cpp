// The serializer's two passes over an input (a structural check of everything, then the fill), its
// writer, and the hook slots.
//
// Invariant: the fill pass runs only over input that the check pass accepted, so the only failures left
// to it are the hooks' and the objects' own (a create hook giving null); objects are written only after
// all of their fields have been read, the nested ones before the one that holds them.
#include "platform/proto/Serializer.hpp"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "platform/lang/Error.hpp"
#include "platform/lang/List.hpp"
#include "platform/proto/Wire.hpp"
#include "platform/vm/Domain.hpp"

namespace gh::proto {

namespace {

using lang::Value;

// Script objects become protobuf wire bytes and back here. Write picks a message type through
// TypeToWrite, then WriteMessage walks that type's fields and recurses through WriteDelimited for
// nested messages. Reading runs MessageReader over the same bytes twice: first to check, then to
// build values with ScalarValue and objects with Create. Both directions take their wire types
// from WireOf, so they agree on the format. The two hook slots are function-local statics shared
// by all calls: Create consults one while reading, TypeToWrite the other while writing.
CreateInstanceHook& CreateSlot() {
    static CreateInstanceHook slot;
    return slot;
}
RealTypeHook& RealTypeSlot() {
    static RealTypeHook slot;
    return slot;
}

// Tags are written from this mapping and compared with it on reading, so a changed case alters
// both directions at once. Packed runs are the exception: their tag says Len whatever the element
// type.
WireType WireOf(ProtoType t) noexcept {
    switch (t) {
        case ProtoType::Double:
        case ProtoType::Fixed64:
        case ProtoType::SFixed64:
            return WireType::Fixed64;
        case ProtoType::Float:
        case ProtoType::Fixed32:
        case ProtoType::SFixed32:
            return WireType::Fixed32;
        case ProtoType::String:
        case ProtoType::Bytes:
        case ProtoType::Message:
            return WireType::Len;
        default:
            return WireType::Varint;
    }
}

bool IsDelimited(ProtoType t) noexcept {
    return WireOf(t) == WireType::Len;
}

// --- Values to wire bits ---

[[noreturn]] void Misfit(const MessageType& m, const MessageField& f, const std::string& reason) {
    throw lang::ArgumentError("Failed to serialize field '" + m.FullName() + "." + f.name + "': " + reason +
                              ".");
}

// An integer value in lo..hi (as a signed 64-bit number; hi of uint64 is handled by Unsigned).
std::int64_t Signed(const Value& v, std::int64_t lo, std::int64_t hi, const MessageType& m,
                    const MessageField& f) {
    // Null gives 0 and numeric kinds are accepted when their value fits; a bool or a text raises
    // through Misfit rather than being converted.
    std::int64_t n = 0;
    switch (v.GetKind()) {
        case Value::Kind::Int32:
            n = v.Get<std::int32_t>();
            break;
        case Value::Kind::Int64:
            n = v.Get<std::int64_t>();
            break;
        case Value::Kind::UInt32:
            n = v.Get<std::uint32_t>();
            break;
        case Value::Kind::UInt64: {
            const std::uint64_t u = v.Get<std::uint64_t>();
            // Compared while still unsigned, because the cast would turn 2^63 into a negative
            // number that could pass the later test. No lower bound is needed: u is not negative,
            // and callers pass a lo of 0 or less.
            if (u > static_cast<std::uint64_t>(hi)) {
                Misfit(m, f,
                       std::to_string(u) + " is out of range for " + std::string(ProtoTypeName(f.type)));
            }
            return static_cast<std::int64_t>(u);
        }
        case Value::Kind::Float:
        case Value::Kind::Double: {
            const double d = v.GetKind() == Value::Kind::Float ? v.Get<float>() : v.Get<double>();
            // The negated form also rejects NaN, which fails both comparisons. The upper bound is
            // exclusive because 2^63 does not fit in int64 while -2^63 does, and the cast below is
            // undefined outside that range. So 3.0 is accepted and 3.5 raises.
            if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0) || std::trunc(d) != d) {
                Misfit(m, f, "the number is no integer in range for " + std::string(ProtoTypeName(f.type)));
            }
            n = static_cast<std::int64_t>(d);
            break;
        }
        case Value::Kind::Null:
            return 0;
        default:
            Misfit(m, f, std::string("a ") + Value::KindName(v.GetKind()) + " is no integer");
    }
    if (n < lo || n > hi) {
        Misfit(m, f, std::to_string(n) + " is out of range for " + std::string(ProtoTypeName(f.type)));
    }
    return n;
}

std::uint64_t Unsigned(const Value& v, std::uint64_t hi, const MessageType& m, const MessageField& f) {
    // Handled before Signed is tried, since values from 2^63 up have no int64 form.
    if (v.GetKind() == Value::Kind::UInt64) {
        const std::uint64_t u = v.Get<std::uint64_t>();
        if (u > hi) {
            Misfit(m, f, std::to_string(u) + " is out of range for " + std::string(ProtoTypeName(f.type)));
        }
        return u;
    }
    if (v.GetKind() == Value::Kind::Double || v.GetKind() == Value::Kind::Float) {
        const double d = v.GetKind() == Value::Kind::Float ? v.Get<float>() : v.Get<double>();
        // Values past 2^63 reach scripts as the nearest float; 2^64 is where 2^64 - 1 lands.
        if (d >= 9223372036854775808.0 && d <= 18446744073709551616.0 && std::trunc(d) == d &&
            d <= static_cast<double>(hi)) {
            // 2^64 itself cannot be cast to uint64, so it maps to the maximum: a script's
            // 18446744073709551615 arrives as the double 18446744073709551616.0 and is written as
            // 18446744073709551615 again.
            return d == 18446744073709551616.0 ? std::numeric_limits<std::uint64_t>::max()
                                               : static_cast<std::uint64_t>(d);
        }
    }
    // With a lower bound of 0, Signed rejects negatives. The test after it enforces the narrower
    // limit: for a uint32 field, 4294967296 passes Signed and raises there. A double from 2^63 up
    // that was not taken above also raises in Signed.
    const std::int64_t n = Signed(v, 0, std::numeric_limits<std::int64_t>::max(), m, f);
    if (static_cast<std::uint64_t>(n) > hi) {
        Misfit(m, f, std::to_string(n) + " is out of range for " + std::string(ProtoTypeName(f.type)));
    }
    return static_cast<std::uint64_t>(n);
}

// Numeric kinds widen to double without a range check, and null counts as 0. Large 64-bit integers
// may round: 9007199254740993 becomes 9007199254740992. A bool is not a number here and raises.
double Real(const Value& v, const MessageType& m, const MessageField& f) {
    switch (v.GetKind()) {
        case Value::Kind::Double:
            return v.Get<double>();
        case Value::Kind::Float:
            return v.Get<float>();
        case Value::Kind::Int32:
            return v.Get<std::int32_t>();
        case Value::Kind::Int64:
            return static_cast<double>(v.Get<std::int64_t>());
        case Value::Kind::UInt32:
            return v.Get<std::uint32_t>();
        case Value::Kind::UInt64:
            return static_cast<double>(v.Get<std::uint64_t>());
        case Value::Kind::Null:
            return 0;
        default:
            Misfit(m, f, std::string("a ") + Value::KindName(v.GetKind()) + " is no number");
    }
}

constexpr std::int64_t kInt32Min = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kInt32Max = std::numeric_limits<std::int32_t>::max();
constexpr std::int64_t kInt64Min = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();

// The bits a scalar is written as: the varint's value, or the fixed field's bits. 0 is the default.
std::uint64_t ScalarBits(const Value& v, const MessageType& m, const MessageField& f) {
    switch (f.type) {
        case ProtoType::Int32:
        case ProtoType::Enum:
        case ProtoType::SFixed32: {
            const auto n = static_cast<std::int32_t>(Signed(v, kInt32Min, kInt32Max, m, f));
            // A negative int32 or enum is sign-extended to 64 bits, as protobuf requires, so -1
            // becomes a ten-byte varint of all ones. SFixed32 keeps just its 32 bits, 0xFFFFFFFF
            // for -1.
            return f.type == ProtoType::SFixed32 ? static_cast<std::uint32_t>(n)
                                                 : static_cast<std::uint64_t>(static_cast<std::int64_t>(n));
        }
        case ProtoType::Int64:
        case ProtoType::SFixed64:
            return static_cast<std::uint64_t>(Signed(v, kInt64Min, kInt64Max, m, f));
        case ProtoType::SInt32: {
            const auto n = static_cast<std::int32_t>(Signed(v, kInt32Min, kInt32Max, m, f));
            // ZigZag keeps small negatives short: -1 gives 0xFFFFFFFE ^ 0xFFFFFFFF = 1, 1 gives 2
            // and -2 gives 3. The left shift is done unsigned so that the sign bit can drop out
            // without overflow, and the 32-bit result is zero-extended on return.
            return (static_cast<std::uint32_t>(n) << 1) ^ static_cast<std::uint32_t>(n >> 31);
        }
        case ProtoType::SInt64:
            return ZigZag(Signed(v, kInt64Min, kInt64Max, m, f));
        case ProtoType::UInt32:
        case ProtoType::Fixed32:
            return Unsigned(v, std::numeric_limits<std::uint32_t>::max(), m, f);
        case ProtoType::UInt64:
        case ProtoType::Fixed64:
            return Unsigned(v, std::numeric_limits<std::uint64_t>::max(), m, f);
        case ProtoType::Bool:
            if (v.IsNull()) {
                return 0;
            }
            // Numbers are not converted to bool, so an int 1 in a bool field raises.
            if (!v.Is<bool>()) {
                Misfit(m, f, std::string("a ") + Value::KindName(v.GetKind()) + " is no bool");
            }
            return v.Get<bool>() ? 1 : 0;
        case ProtoType::Float:
            // The bit pattern, not the number, is what WriteMessage compares with 0. Negative zero
            // has its sign bit set (0x80000000) and is therefore written, while positive zero is
            // left out as the default.
            return std::bit_cast<std::uint32_t>(static_cast<float>(Real(v, m, f)));
        case ProtoType::Double:
            return std::bit_cast<std::uint64_t>(Real(v, m, f));
        default:
            return 0;  // delimited types are not scalars
    }
}

// Writes the value without a tag, so that packed runs can place elements back to back. Narrowing
// to 32 bits loses nothing, because ScalarBits yields no wider value for the Fixed32 types.
void WriteBits(WireWriter& w, ProtoType t, std::uint64_t bits) {
    switch (WireOf(t)) {
        case WireType::Fixed32:
            w.Fixed32(static_cast<std::uint32_t>(bits));
            return;
        case WireType::Fixed64:
            w.Fixed64(bits);
            return;
        default:
            w.Varint(bits);
    }
}

// --- Wire bits to values ---

Value ScalarValue(ProtoType t, std::uint64_t bits) {
    switch (t) {
        case ProtoType::Int32:
        case ProtoType::Enum:
        case ProtoType::SFixed32:
            // Keeping the low 32 bits undoes the sign extension done in ScalarBits: the ten-byte
            // varint for -1 reads as -1. A varint too large for the field is cut down rather than
            // refused, so 2^32 + 5 reads as 5.
            return Value(static_cast<std::int32_t>(static_cast<std::uint32_t>(bits)));
        case ProtoType::SInt32: {
            const auto u = static_cast<std::uint32_t>(bits);
            // The second operand is 0 for even u and all ones for odd u. For u = 3 this is 1 ^
            // 0xFFFFFFFF = 0xFFFFFFFE, which is -2.
            return Value(static_cast<std::int32_t>((u >> 1) ^ (~(u & 1) + 1)));
        }
        case ProtoType::Int64:
        case ProtoType::SFixed64:
            return Value(static_cast<std::int64_t>(bits));
        case ProtoType::SInt64:
            return Value(UnZigZag(bits));
        case ProtoType::UInt32:
        case ProtoType::Fixed32:
            return Value(static_cast<std::uint32_t>(bits));
        case ProtoType::UInt64:
        case ProtoType::Fixed64:
            return Value(bits);
        case ProtoType::Bool:
            return Value(bits != 0);
        case ProtoType::Float:
            return Value(std::bit_cast<float>(static_cast<std::uint32_t>(bits)));
        case ProtoType::Double:
            return Value(std::bit_cast<double>(bits));
        default:
            return Value();
    }
}

// The new list a repeated field reads into (see docs/scripting.md for the element types).
lang::ObjectRef NewList(ProtoType t) {
    // The element type must match the kind ScalarValue returns for the same protocol type, because
    // AppendScalar chooses its cast by that kind. Bytes and messages share the Value list in the
    // default case.
    switch (t) {
        case ProtoType::Int32:
        case ProtoType::Enum:
        case ProtoType::SInt32:
        case ProtoType::SFixed32:
            return std::make_shared<lang::List<std::int32_t>>();
        case ProtoType::Int64:
        case ProtoType::SInt64:
        case ProtoType::SFixed64:
            return std::make_shared<lang::List<std::int64_t>>();
        case ProtoType::UInt32:
        case ProtoType::Fixed32:
            return std::make_shared<lang::List<std::uint32_t>>();
        case ProtoType::UInt64:
        case ProtoType::Fixed64:
            return std::make_shared<lang::List<std::uint64_t>>();
        case ProtoType::Bool:
            return std::make_shared<lang::List<bool>>();
        case ProtoType::Float:
            return std::make_shared<lang::List<float>>();
        case ProtoType::Double:
            return std::make_shared<lang::List<double>>();
        case ProtoType::String:
            return std::make_shared<lang::List<lang::Text>>();
        default:
            return std::make_shared<lang::List<Value>>();
    }
}

// The cast is unchecked: T has to be exactly the element type NewList chose for this field,
// otherwise the behaviour is undefined.
template <class T>
void Push(const lang::ObjectRef& list, T v) {
    static_cast<lang::List<T>*>(list.get())->Add(std::move(v));
}

void AppendScalar(const lang::ObjectRef& list, ProtoType t, std::uint64_t bits) {
    const Value v = ScalarValue(t, bits);
    switch (v.GetKind()) {
        case Value::Kind::Int32:
            Push(list, v.Get<std::int32_t>());
            return;
        case Value::Kind::Int64:
            Push(list, v.Get<std::int64_t>());
            return;
        case Value::Kind::UInt32:
            Push(list, v.Get<std::uint32_t>());
            return;
        case Value::Kind::UInt64:
            Push(list, v.Get<std::uint64_t>());
            return;
        case Value::Kind::Bool:
            Push(list, v.Get<bool>());
            return;
        case Value::Kind::Float:
            Push(list, v.Get<float>());
            return;
        // Double is the one kind left, since callers pass scalar types alone.
        default:
            Push(list, v.Get<double>());
    }
}

// The protocol default a field takes when the input lacks it.
Value Absent(const MessageField& f) {
    // A repeated field starts with a fresh list, never null, so the reader can append without
    // testing and a field missing from the input reads as an empty list.
    if (f.repeated) {
        return Value(NewList(f.type));
    }
    switch (f.type) {
        case ProtoType::String:
            return Value(lang::Text::Empty());
        case ProtoType::Bytes:
            return Value(lang::Bytes(std::size_t{0}));
        case ProtoType::Message:
            return Value();
        default:
            // Zero bits decode to 0, 0.0 or false for the scalar types, ZigZag ones included.
            return ScalarValue(f.type, 0);
    }
}

// --- Objects ---

Ref<vm::ScriptObject> AsScriptObject(const lang::ObjectRef& o) {
    if (auto so = std::dynamic_pointer_cast<vm::ScriptObject>(o)) {
        return so;
    }
    // A host object that wraps a script object is not a ScriptObject itself, so its inner instance
    // is used. A null reference fails both casts and gives null.
    if (auto* w = dynamic_cast<vm::IWrapper*>(o.get())) {
        return w->ILInstance();
    }
    return nullptr;
}

Ref<vm::ScriptObject> Create(const MessageType& t) {
    // A set hook replaces the domain's own creation entirely: a null or a non-script answer raises
    // instead of falling back to Instantiate.
    if (const CreateInstanceHook& hook = CreateSlot()) {
        lang::ObjectRef o = hook(lang::Text(t.FullName()));
        if (!o) {
            throw lang::InvalidOperationError("Failed to create message '" + t.FullName() +
                                              "': the create-instance hook gave null.");
        }
        Ref<vm::ScriptObject> so = AsScriptObject(o);
        if (!so) {
            throw lang::InvalidCastError("Failed to create message '" + t.FullName() +
                                         "': the create-instance hook gave '" + o->TypeName() +
                                         "', no script object.");
        }
        return so;
    }
    // The type reference is weak, so a vanished type and a vanished domain both end in the same
    // error below.
    Ref<vm::ScriptType> st = t.Type();
    Ref<vm::Domain> d = st ? st->GetDomain() : nullptr;
    if (!d) {
        throw lang::InvalidOperationError("Failed to create message '" + t.FullName() +
                                          "': its domain is gone.");
    }
    return d->Instantiate(st);
}

// Turns the type handle that scripts and hooks supply into a compiled message type. `operation` is
// the verb for the error text, as both serializing and deserializing come through here.
Ref<MessageType> TypeOfView(const Ref<vm::NativeType>& view, const char* operation) {
    Ref<vm::DomainType> dt = view->GetDomainType();
    if (!dt) {
        throw lang::InvalidOperationError(std::string("Failed to ") + operation + " '" + view->FullName() +
                                          "': its domain is gone.");
    }
    auto st = std::dynamic_pointer_cast<vm::ScriptType>(dt);
    if (!st) {
        throw lang::NotSupportedError(std::string("Failed to ") + operation + " '" + view->FullName() +
                                      "': host types are no message types here.");
    }
    return MessageRegistry::For(st);
}

// The type `object` is written under: the real-type hook's answer when a hook is set and answers, else
// the object's own type (filed first, so that the hook finds it).
Ref<MessageType> TypeToWrite(const Ref<vm::ScriptObject>& object) {
    Ref<MessageType> own = MessageRegistry::For(object->Type());
    if (const RealTypeHook& hook = RealTypeSlot()) {
        // A null answer means no opinion and leaves the object's own type in force. Otherwise the
        // answer's declarations supply the field names that WriteMessage looks up on the object.
        if (Ref<vm::NativeType> view = hook(object)) {
            return TypeOfView(view, "serialize");
        }
    }
    return own;
}

// --- Writing ---

void WriteMessage(WireWriter& w, const Ref<vm::ScriptObject>& object, MessageType& m, int depth);

void WriteDelimited(WireWriter& w, MessageType& m, const MessageField& f, const Value& v, int depth) {
    if (f.type == ProtoType::Message) {
        Ref<vm::ScriptObject> child =
            v.Is<lang::ObjectRef>() ? AsScriptObject(v.Get<lang::ObjectRef>()) : nullptr;
        if (!child) {
            // WriteMessage skips a null singular field before it gets here, so a null must be a
            // list element. It raises because the wire format has no form for a null element.
            Misfit(m, f, v.IsNull() ? "a list element is null" : "the value is no script object");
        }
        // The child's own type, or the hook's answer for it, decides what is written; the nested
        // type named in the field's declaration is not consulted.
        const Ref<MessageType> t = TypeToWrite(child);
        w.Tag(f.number, WireType::Len);
        // The payload size is known only once the child has been written, so BeginLength and
        // EndLength must bracket it, paired by `mark`.
        const std::size_t mark = w.BeginLength();
        WriteMessage(w, child, *t, depth + 1);
        w.EndLength(mark);
        return;
    }
    // `bytes` is only a view. `text` and `array` live at this level so that the buffer behind it
    // lasts until LengthDelimited has copied it out.
    std::string_view bytes;
    lang::Text text;
    lang::Bytes array;
    if (f.type == ProtoType::String) {
        if (!v.IsNull() && !v.Is<lang::Text>()) {
            Misfit(m, f, std::string("a ") + Value::KindName(v.GetKind()) + " is no text");
        }
        text = v.Get<lang::Text>();
        bytes = text.View();
        // FindInvalidUtf8 returns the size when nothing is wrong. The check pass refuses malformed
        // text, so writing it would produce output that this reader could not take back.
        if (FindInvalidUtf8(bytes) != bytes.size()) {
            Misfit(m, f, "the text is not well-formed UTF-8");
        }
    } else {
        if (!v.IsNull() && !v.Is<lang::Bytes>()) {
            Misfit(m, f, std::string("a ") + Value::KindName(v.GetKind()) + " is no byte array");
        }
        array = v.Get<lang::Bytes>();
        if (!array.IsNull()) {
            bytes = std::string_view(reinterpret_cast<const char*>(array.Data()), array.Length());
        }
    }
    // Empty values are written too, with length 0: callers have already dropped empty singular
    // fields, and a list of \"\" and \"a\" must keep both elements.
    w.Tag(f.number, WireType::Len);
    w.LengthDelimited(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

void WriteRepeated(WireWriter& w, MessageType& m, const MessageField& f, const Value& v, int depth) {
    // Null and empty lists both write nothing, so a null list comes back from a round trip as an
    // empty one.
    if (v.IsNull()) {
        return;
    }
    auto* seq =
        v.Is<lang::ObjectRef>() ? dynamic_cast<lang::Sequence*>(v.Get<lang::ObjectRef>().get()) : nullptr;
    if (!seq) {
        Misfit(m, f, std::string("a ") + Value::KindName(v.GetKind()) + " is no host list or array");
    }
    const std::int32_t n = seq->Size();
    // Returning here also keeps a packed field from writing a tag with a zero-length run.
    if (n == 0) {
        return;
    }
    if (IsDelimited(f.type)) {
        for (std::int32_t i = 0; i < n; ++i) {
            WriteDelimited(w, m, f, seq->GetAt(i), depth);
        }
        return;
    }
    // One tag and one length cover the whole run. As varints, 1, 2 and 300 give the payload 01 02
    // AC 02, four bytes long.
    if (f.packed) {
        w.Tag(f.number, WireType::Len);
        const std::size_t mark = w.BeginLength();
        for (std::int32_t i = 0; i < n; ++i) {
            WriteBits(w, f.type, ScalarBits(seq->GetAt(i), m, f));
        }
        w.EndLength(mark);
        return;
    }
    // Each element carries its own tag, and zeros are written as well, unlike in singular fields:
    // leaving out the 0 of [0, 7] would shorten the list.
    for (std::int32_t i = 0; i < n; ++i) {
        w.Tag(f.number, WireOf(f.type));
        WriteBits(w, f.type, ScalarBits(seq->GetAt(i), m, f));
    }
}

void WriteMessage(WireWriter& w, const Ref<vm::ScriptObject>& object, MessageType& m, int depth) {
    // The root is at depth 0, and the reader applies the same limit, so nesting accepted here is
    // accepted there. An object that reaches itself through its fields stops here instead of
    // exhausting the stack.
    if (depth > kMaxDepth) {
        throw lang::InvalidOperationError("Failed to serialize '" + m.FullName() +
                                          "': messages nest deeper than " + std::to_string(kMaxDepth) +
                                          " (a cycle?).");
    }
    // Fields() is sorted by number, which puts the output in ascending field order whatever the
    // order of declaration.
    for (const MessageField& f : m.Fields()) {
        const Value v = object->GetField(f.name);
        if (f.repeated) {
            WriteRepeated(w, m, f, v, depth);
        } else if (IsDelimited(f.type)) {
            // Empty text and bytes count as defaults and are left out. A non-null message is
            // written even if all its own fields are defaults, so the reader can tell an empty
            // child from a null one.
            const bool empty = v.IsNull() || (v.Is<lang::Text>() && v.Get<lang::Text>().View().empty()) ||
                               (v.Is<lang::Bytes>() && v.Get<lang::Bytes>().Length() == 0);
            if (!empty) {
                WriteDelimited(w, m, f, v, depth);
            }
        } else if (const std::uint64_t bits = ScalarBits(v, m, f); bits != 0) {
            w.Tag(f.number, WireOf(f.type));
            WriteBits(w, f.type, bits);
        }
    }
}

// --- Reading ---

// One pass over a message's bytes. Without a target it only checks; with one, the check pass must have
// accepted the same bytes before.
class MessageReader {
  public:
    explicit MessageReader(bool fill) : fill_(fill) {}

    void Read(WireReader& r, MessageType& m, const Ref<vm::ScriptObject>& target, int depth) {
        // Holds one value per field, at the same index as in Fields(). Nothing reaches the target
        // until the loop has finished, so a create hook failing in a nested message leaves this
        // object's fields unset.
        std::vector<Value> staged;
        if (fill_) {
            staged.reserve(m.Fields().size());
            for (const MessageField& f : m.Fields()) {
                staged.push_back(Absent(f));
            }
        }
        while (!r.AtEnd()) {
            // Taken before the tag is read, so that a wire type error points at the tag's first
            // byte and not past it.
            const std::size_t at = r.Offset();
            const Tag tag = r.ReadTag(m.FullName());
            MessageField* f = m.FindField(tag.number);
            // Unknown fields are stepped over and not kept, so writing the object again drops
            // them.
            if (!f) {
                r.Skip(tag, {m.FullName(), {}, tag.number}, depth, at);
                continue;
            }
            const FieldLabel label{m.FullName(), f->name, f->number};
            // `f` points into the type's field vector, so its distance from the start is the
            // field's index and also its slot in `staged`.
            Value* slot = fill_ ? &staged[static_cast<std::size_t>(f - m.Fields().data())] : nullptr;
            // The tag decides, not the field's `packed` flag. Several runs and single elements of
            // one field may be mixed; they append to the same list in input order. A singular
            // scalar with a Len tag goes on to the mismatch error below.
            if (f->repeated && !IsDelimited(f->type) && tag.type == WireType::Len) {
                WireReader packed = r.ReadLengthDelimited(label);
                while (!packed.AtEnd()) {
                    const std::uint64_t bits = ReadBits(packed, f->type, label);
                    if (slot) {
                        AppendScalar(slot->Get<lang::ObjectRef>(), f->type, bits);
                    }
                }
                continue;
            }
            if (tag.type != WireOf(f->type)) {
                WireReader::Fail(label, at,
                                 "wire type " + std::to_string(static_cast<int>(tag.type)) +
                                     " does not fit " + std::string(ProtoTypeName(f->type)));
            }
            if (!IsDelimited(f->type)) {
                const std::uint64_t bits = ReadBits(r, f->type, label);
                // A repeated field grows by one element, while a singular one is overwritten: if
                // the input holds 5 and later 9 for it, 9 stays.
                if (slot && f->repeated) {
                    AppendScalar(slot->Get<lang::ObjectRef>(), f->type, bits);
                } else if (slot) {
                    *slot = ScalarValue(f->type, bits);
                }
                continue;
            }
            WireReader payload = r.ReadLengthDelimited(label);
            Value v = ReadDelimited(payload, m, *f, label, depth);
            // Texts are unwrapped because NewList made a List<Text> for them; bytes and messages
            // go into a List<Value> as they are. Mixing the two would break the unchecked cast in
            // Push.
            if (slot && f->repeated && f->type == ProtoType::String) {
                Push(slot->Get<lang::ObjectRef>(), v.Get<lang::Text>());
            } else if (slot && f->repeated) {
                Push(slot->Get<lang::ObjectRef>(), std::move(v));
            } else if (slot) {
                *slot = std::move(v);
            }
        }
        if (fill_) {
            // All declared fields are set, not just those in the input, so a reused target loses
            // its old values for fields the input lacks.
            for (std::size_t i = 0; i < staged.size(); ++i) {
                target->SetField(m.Fields()[i].name, staged[i]);
            }
        }
    }

  private:
    static std::uint64_t ReadBits(WireReader& r, ProtoType t, const FieldLabel& label) {
        switch (WireOf(t)) {
            case WireType::Fixed32:
                return r.ReadFixed32(label);
            case WireType::Fixed64:
                return r.ReadFixed64(label);
            default:
                return r.ReadVarint(label);
        }
    }

    Value ReadDelimited(WireReader& payload, MessageType& m, MessageField& f, const FieldLabel& label,
                        int depth) {
        const std::span<const std::uint8_t> bytes = payload.Bytes();
        switch (f.type) {
            case ProtoType::String: {
                const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
                if (!fill_) {
                    // Tested in the check pass alone; the fill pass builds the text without
                    // looking again. Adding `bad` to the payload's offset makes the error name the
                    // offending byte.
                    if (const std::size_t bad = FindInvalidUtf8(text); bad != text.size()) {
                        WireReader::Fail(label, payload.Offset() + bad, "the text is not well-formed UTF-8");
                    }
                    return Value();
                }
                return Value(lang::Text(text));
            }
            case ProtoType::Bytes:
                return fill_ ? Value(lang::Bytes::From(bytes)) : Value();
            default: {
                // Tested before descending, so deeply nested input fails with an error while
                // recursion is still bounded.
                if (depth + 1 > kMaxDepth) {
                    WireReader::Fail(label, payload.Offset(),
                                     "messages nest deeper than " + std::to_string(kMaxDepth));
                }
                // Resolved in the check pass too, so a nested type that cannot be found raises
                // before an object is created. The local reference keeps the type alive through
                // the recursion, since the field refers to it weakly.
                const Ref<MessageType> nested = m.Nested(f);
                // The check pass creates nothing and hands down a null target, which Read touches
                // only when filling.
                Ref<vm::ScriptObject> child = fill_ ? Create(*nested) : nullptr;
                Read(payload, *nested, child, depth + 1);
                return Value(child);
            }
        }
    }

    // Fixed for the whole recursion, so nested messages run in the same mode as the root.
    bool fill_;
};

void ReadChecked(const Ref<MessageType>& type, std::span<const std::uint8_t> bytes,
                 const Ref<vm::ScriptObject>& target) {
    {
        WireReader check(bytes);
        MessageReader(false).Read(check, *type, nullptr, 0);
    }
    // A reader is used up by its pass, so the fill starts over with a new one on the same bytes.
    // Malformed input has raised by now, with the target untouched.
    WireReader fill(bytes);
    MessageReader(true).Read(fill, *type, target, 0);
}

}  // namespace

// The slot is process-wide. Storing an empty hook clears it, and Create then goes back to
// instantiating through the domain.
void Serializer::SetCreateInstanceHook(CreateInstanceHook hook) {
    CreateSlot() = std::move(hook);
}

void Serializer::SetRealTypeHook(RealTypeHook hook) {
    RealTypeSlot() = std::move(hook);
}

// Gives a reference to the live slot, so a later SetCreateInstanceHook changes what it shows. Copy
// it to restore the hook afterwards.
const CreateInstanceHook& Serializer::GetCreateInstanceHook() noexcept {
    return CreateSlot();
}

const RealTypeHook& Serializer::GetRealTypeHook() noexcept {
    return RealTypeSlot();
}

void Serializer::Write(const Ref<vm::ScriptObject>& object, std::vector<std::uint8_t>& out) {
    if (!object) {
        throw lang::ArgumentNullError("Value cannot be null: 'object'.");
    }
    const Ref<MessageType> type = TypeToWrite(object);
    // Output is appended, so the caller's earlier bytes must survive a failure. If `out` held 10
    // bytes and the write fails after 7 more, the resize below brings it back to 10.
    const std::size_t size = out.size();
    WireWriter w(out);
    try {
        WriteMessage(w, object, *type, 0);
    } catch (...) {
        out.resize(size);
        throw;
    }
}

void Serializer::Serialize(const Ref<lang::MemoryStream>& stream, const Ref<vm::ScriptObject>& object) {
    if (!stream) {
        throw lang::ArgumentNullError("Value cannot be null: 'stream'.");
    }
    // Written to a local buffer first, so an object that cannot be serialized leaves the stream
    // unchanged.
    std::vector<std::uint8_t> out;
    Write(object, out);
    stream->Write(out);
}

// Runs neither hook and creates no script objects, though resolving nested fields may file new
// message types in the registry.
void Serializer::Check(const Ref<MessageType>& type, std::span<const std::uint8_t> bytes) {
    if (!type) {
        throw lang::ArgumentNullError("Value cannot be null: 'type'.");
    }
    WireReader check(bytes);
    MessageReader(false).Read(check, *type, nullptr, 0);
}

Ref<vm::ScriptObject> Serializer::Read(const Ref<MessageType>& type, std::span<const std::uint8_t> bytes) {
    // Must come first: it rejects a null type before Create dereferences it, and it keeps the
    // create hook from running for input that is malformed.
    Check(type, bytes);
    Ref<vm::ScriptObject> object = Create(*type);
    WireReader fill(bytes);
    MessageReader(true).Read(fill, *type, object, 0);
    return object;
}

void Serializer::ReadInto(const Ref<vm::ScriptObject>& target, std::span<const std::uint8_t> bytes) {
    if (!target) {
        throw lang::ArgumentNullError("Value cannot be null: 'target'.");
    }
    // Uses the target's own type; the real-type hook is not asked when reading.
    ReadChecked(MessageRegistry::For(target->Type()), bytes, target);
}

Ref<vm::ScriptObject> Serializer::Deserialize(const Ref<vm::NativeType>& type,
                                              const Ref<lang::MemoryStream>& stream) {
    if (!type) {
        throw lang::ArgumentNullError("Value cannot be null: 'type'.");
    }
    if (!stream) {
        throw lang::ArgumentNullError("Value cannot be null: 'stream'.");
    }
    const Ref<MessageType> message = TypeOfView(type, "deserialize");
    const std::int64_t position = stream->Position();
    // Reads from the current position to the end. A position past the end, say 14 in a stream of
    // 10, would give -4 and a huge size once cast; the clamp makes it 0, which reads as a message
    // with all defaults.
    std::vector<std::uint8_t> bytes(
        static_cast<std::size_t>(std::max<std::int64_t>(0, stream->Length() - position)));
    stream->Read(bytes);
    try {
        return Read(message, bytes);
    } catch (...) {
        // Puts the stream back where the caller had it, so a failed call can be repeated on the
        // same input. On success the position stays after the bytes read.
        stream->SetPosition(position);
        throw;
    }
}

}  // namespace gh::proto
