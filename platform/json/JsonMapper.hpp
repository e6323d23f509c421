// The mapper for scripts: the host class "Json.JsonMapper" with two static methods,
//
//     Decode(T, text)   the text decoded into T (Json.hpp's rules); generic, the type argument first
//     Encode(value)     the value's JSON text
//
// and the domain's own redirection of Decode. The class's reflected Decode serves host types (a
// registered class, an array or list, a type word) and refuses a script type with ArgumentError: script
// types are served by the redirection that RegisterRedirections files with a domain, which decodes into
// any type of that domain. A script initializer registers it with each new domain before the other
// redirections, so it wins over any later handler of the same method.
#pragma once

#include "platform/lang/Object.hpp"
#include "platform/vm/Domain.hpp"
#include "platform/vm/HostReflection.hpp"

namespace gh::json {

// The registered class; it has no instances.
class JsonMapper final : public lang::Object {
  public:
    static constexpr const char* kFullName = "Json.JsonMapper";
    JsonMapper() = delete;
};

// Registers "Json.JsonMapper" with `r`. Call it once per registry: raises InvalidOperationError when the
// name is taken.
void RegisterJsonTypes(vm::HostReflection& r);

// Files the redirection of the generic Decode with `domain` (first registration wins: a handler filed
// before for the same method stays). The handler keeps nothing. Raises ArgumentNullError for a null
// domain, InvalidOperationError when "Json.JsonMapper" is not registered with HostReflection::Global().
// In the handler, a script's call raises ArgumentNullError without its type argument and what Decode
// raises; the argument stack is untouched then.
void RegisterRedirections(const lang::Ref<vm::Domain>& domain);

}  // namespace gh::json
