// The text conversion that every wrapper of a script object gives.
#pragma once

#include <string_view>

#include "platform/lang/Text.hpp"
#include "platform/vm/Domain.hpp"
#include "platform/vm/ScriptObject.hpp"

namespace gh::bridges {

// The text of the wrapper named `wrapperName` over `instance` in `domain`: the root type's "ToString"
// resolved virtually on the script type; a script override (or none) gives the script object's own text
// (its "ToString", else its type's full name), a host method gives the script type's full name. Raises
// NullReferenceError when `domain` or `instance` is null, and what the script's "ToString" raises.
lang::Text WrapperText(const lang::Ref<vm::Domain>& domain, const lang::Ref<vm::ScriptObject>& instance,
                       std::string_view wrapperName);

}  // namespace gh::bridges
