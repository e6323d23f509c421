// Elements of host arrays and lists in scripts. Arrays and lists are host objects (one userdata per
// object, members from their registered class); their metatables add integer keys, read and written
// here through lang::Sequence, and arrays' `#`. A written value is converted to the element type as a
// host call converts an argument; a misfit raises ArgumentError naming the index and the type.
#pragma once

#include <lua.hpp>

#include "platform/lang/Sequence.hpp"
#include "platform/vm/Collections.hpp"

namespace gh::vm::detail {

// [-0, +1, e] Pushes the element of `seq` whose index is the number at `key`. Raises ArgumentError for
// a number that is no integer, IndexOutOfRangeError outside 0..Size()-1.
void PushElement(lua_State* L, const lang::Sequence& seq, int key);
// [-0, +0, e] Writes the value at `value` to the element of `seq` (of collection `type`) whose index is
// the number at `key`. Raises as PushElement does, and ArgumentError when the value does not fit the
// element type.
void WriteElement(lua_State* L, lang::Sequence& seq, const CollectionType& type, int key, int value);

}  // namespace gh::vm::detail
