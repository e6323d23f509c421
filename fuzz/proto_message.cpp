// Bytes deserialized as a fixture script message (scalars of every kind, a nested message, packed and
// unpacked lists, a recursive message) in one long-lived domain, through the stream entry point and into
// one long-lived object. An accepted input reads back to a message whose serialization is stable; a
// refused one raises FormatError and leaves the long-lived object as it was.
#include <vector>

#include "fuzz/FuzzSupport.hpp"
#include "fuzz/Targets.hpp"
#include "platform/lang/Error.hpp"
#include "platform/proto/Serializer.hpp"
#include "platform/vm/Domain.hpp"

namespace gh::fuzz::proto_message {

namespace {

using lang::Ref;

// Child is bound to a local so that Fuzz.Message can name the class itself as its message type.
// Inside its own table that local is not yet in scope, so next names its type by text. The
// children list is declared over object, and its proto entry says which message its elements are.
constexpr const char* kFixture = R"(
local Child = class "Fuzz.Child" { fields = {
    id = { "int", 0, proto = { 1, "int32" } },
    name = { "string", "", proto = { 2, "string" } },
    next = { "Fuzz.Child", nil, proto = { 3, "message", type = "Fuzz.Child" } },
} }
class "Fuzz.Message" { fields = {
    d = { "double", 0, proto = { 1, "double" } },
    f = { "float", 0, proto = { 2, "float" } },
    i64 = { "long", 0, proto = { 3, "int64" } },
    u64 = { "ulong", 0, proto = { 4, "uint64" } },
    s32 = { "int", 0, proto = { 5, "sint32" } },
    f32 = { "uint", 0, proto = { 6, "fixed32" } },
    sf64 = { "long", 0, proto = { 7, "sfixed64" } },
    b = { "bool", false, proto = { 8, "bool" } },
    s = { "string", "", proto = { 9, "string" } },
    by = { "byte[]", nil, proto = { 10, "bytes" } },
    child = { "Fuzz.Child", nil, proto = { 11, "message", type = Child } },
    ints = { "Collections.List<int>", nil, proto = { 12, "int32", packed = true } },
    longs = { "Collections.List<long>", nil, proto = { 13, "sint64", repeated = true } },
    names = { "Collections.List<string>", nil, proto = { 14, "string", repeated = true } },
    children = { "Collections.List<object>", nil, proto = { 15, "message", repeated = true, type = Child } },
} }
)";

// The type can be found only after the source has run in the domain, and kept is instantiated from
// that type. Members are destroyed in reverse order, so kept and type release their references
// before domain does.
struct Fixture {
    Fixture() {
        proto::RegisterProtoTypes();
        domain = vm::Domain::Create();
        domain->RunSource(kFixture, "fuzz_fixture.lua");
        type = domain->FindScriptType("Fuzz.Message");
        kept = domain->Instantiate(type);
    }
    Ref<vm::Domain> domain;
    Ref<vm::ScriptType> type;
    Ref<vm::ScriptObject> kept;
};

// Serialized bytes serve as the comparable form of a message, which spares a field-by-field
// comparison.
std::vector<std::uint8_t> Written(const Ref<vm::ScriptObject>& o) {
    std::vector<std::uint8_t> out;
    proto::Serializer::Write(o, out);
    return out;
}

}  // namespace

int FuzzOne(const std::uint8_t* data, std::size_t size) {
    // Built on the first call and then shared, so an input meets whatever the last accepted one
    // left in kept.
    static Fixture fixture;
    const std::span<const std::uint8_t> input(data, size);
    auto stream = std::make_shared<lang::MemoryStream>(lang::Bytes::From(input));
    Ref<vm::ScriptObject> read;
    try {
        read = proto::Serializer::Deserialize(fixture.type->NativeView(), stream);
    } catch (const lang::FormatError&) {
        // A new stream stands at 0, so any other position means bytes were consumed before the
        // refusal.
        if (stream->Position() != 0) {
            Fail("a refused input moved the stream");
        }
        // Taken afresh here because kept holds an earlier input's values, not the defaults.
        const std::vector<std::uint8_t> before = Written(fixture.kept);
        try {
            proto::Serializer::ReadInto(fixture.kept, input);
            // Reached only when the two entry points disagree about the same bytes.
            Fail("an input refused once was accepted into the kept object");
        } catch (const lang::FormatError&) {
        }
        if (Written(fixture.kept) != before) {
            Fail("a refused input changed the kept object");
        }
        return 0;
    }
    // The comparison is with this first writing, not with the input, because the wire format
    // allows several spellings of one value: for s32, both 28 02 and 28 82 00 mean 1.
    const std::vector<std::uint8_t> once = Written(read);
    // This runs outside the try, so a refusal of the serializer's own output leaves FuzzOne as an
    // exception. Since kept still holds an earlier message, equal bytes also show that none of its
    // values leaked into the new one.
    proto::Serializer::ReadInto(fixture.kept, once);
    if (Written(fixture.kept) != once) {
        Fail("a message written and read back writes other bytes");
    }
    return 0;
}

}  // namespace gh::fuzz::proto_message
