// Compiling script sources into an assembly image (a Lua 5.4 binary chunk), as the content tool does.
#pragma once

#include <string_view>

#include "platform/lang/Bytes.hpp"

namespace gh::vm {

// Compiles `source` (text) into a binary chunk named `chunkName`, keeping line information unless
// `stripDebug`. Raises ScriptError with Lua's message for a syntax error.
lang::Bytes CompileAssembly(std::string_view source, std::string_view chunkName, bool stripDebug = false);

}  // namespace gh::vm
