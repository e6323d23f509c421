#include "tasks/JsonDecode.hpp"

#include <string>

#include "platform/lang/Error.hpp"
#include "platform/vm/ScriptType.hpp"

namespace gh::tasks {

lang::Value DecodeJson(const lang::Text& /*json*/, const vm::DomainType& type) {
    throw lang::NotSupportedError("Failed to decode JSON into '" + type.FullName() +
                                  "': no JSON mapper is linked.");
}

}  // namespace gh::tasks
