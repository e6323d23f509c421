// The one entry through which the tasks reach the JSON mapper.
#pragma once

#include "platform/lang/Text.hpp"
#include "platform/lang/Value.hpp"

namespace gh::vm {
class DomainType;
}

namespace gh::tasks {

// `json` decoded into a new instance of `type` (a script type of the type's domain, or a registered host
// class), through the JSON mapper. Raises on any failure: a text that does not parse or does not fit the
// type (FormatError).
lang::Value DecodeJson(const lang::Text& json, const vm::DomainType& type);

}  // namespace gh::tasks
