// Byte arrays in scripts: a userdata sharing the host's lang::Bytes, indexed from 0 like host arrays, with
// `b.Length`, `#b`, equality by content, and the `bytes` library (`bytes.new(n | s)`, `bytes.tostring(b)`).
#pragma once

#include <lua.hpp>

#include "platform/lang/Bytes.hpp"

namespace gh::vm::detail {

// [-0, +1, m] Pushes a byte array sharing `b`.
void PushBytes(lua_State* L, const lang::Bytes& b);
// [-0, +0, -] The array of the byte-array userdata at `idx`; null for any other value.
lang::Bytes* TestBytes(lua_State* L, int idx);
// [-0, +0, m] Sets up the byte arrays' metatable and the `bytes` library.
void OpenBytes(lua_State* L);

}  // namespace gh::vm::detail
