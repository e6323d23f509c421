// JSON text decoded by the mapper into a fixture script type (numbers of the widths a script holds
// exactly, texts, a nested object of its own type, host arrays and lists, bytes and an object value), in
// one domain kept for the whole run. No ulong field: a script holds one above long's range as a float. A text
// is refused only with FormatError; a decoded object encodes into a text that nlohmann-json parses, and that
// text decodes again into an object encoding the same.
#include <nlohmann/json.hpp>

#include <mutex>
#include <string>
#include <string_view>

#include "fuzz/FuzzSupport.hpp"
#include "fuzz/Targets.hpp"
#include "platform/json/Json.hpp"
#include "platform/json/JsonMapper.hpp"
#include "platform/lang/Error.hpp"
#include "platform/vm/Collections.hpp"
#include "platform/vm/Domain.hpp"

namespace gh::fuzz::json_decode {

namespace {

constexpr std::string_view kTypes = R"(
class "Fuzz.Record" {
    fields = {
        i = { "int", 0 }, u = { "uint", 0 }, l = { "long", 0 }, f = { "float", 0.0 },
        d = { "double", 0.0 }, b = { "bool", false }, c = { "char", 0 }, s = { "string", nil },
        data = { "byte[]", nil }, ids = { "int[]", nil }, names = { "Collections.List<string>", nil },
        any = { "object", nil }, child = { "Fuzz.Record", nil },
    },
}
)";

const lang::Ref<vm::DomainType>& Record() {
    static lang::Ref<vm::Domain> domain;
    static lang::Ref<vm::DomainType> type;
    static std::once_flag once;
    std::call_once(once, [] {
        vm::RegisterCollectionTypes();
        json::RegisterJsonTypes(vm::HostReflection::Global());
        domain = vm::Domain::Create();
        domain->RunSource(kTypes, "Fuzz");
        type = domain->FindType("Fuzz.Record");
    });
    return type;
}

}  // namespace

int FuzzOne(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    lang::Value decoded;
    try {
        decoded = json::Decode(Record(), text);
    } catch (const lang::FormatError&) {
        return 0;
    }
    const std::string encoded = json::Encode(decoded);
    if (!nlohmann::json::accept(encoded)) {
        Fail("a decoded value encodes into a text that does not parse");
    }
    try {
        if (json::Encode(json::Decode(Record(), encoded)) != encoded) {
            Fail("a decoded value's text decodes into a value encoding otherwise");
        }
    } catch (const lang::FormatError&) {
        Fail("a decoded value's text is refused");
    }
    return 0;
}

}  // namespace gh::fuzz::json_decode
