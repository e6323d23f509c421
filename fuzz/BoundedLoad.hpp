// What the two loader targets share: a fresh domain per input, run under bounds so that a hostile chunk
// costs a fuzzer run a little time and memory rather than hanging it, and the loaded script types then
// prewarmed and instantiated. The bounds:
// - an instruction-count hook: once a thread has run its budget, every further instruction raises, so
//   a `pcall` around an endless loop does not keep it going;
// - a cap on the bytes the Lua state holds, through a wrapper around the domain's allocator that is
//   removed again before the domain goes;
// - a prelude that takes away what reaches outside the process or the hook (io, os.execute, os.exit,
//   os.remove, os.rename, os.setlocale, debug, package) and refuses `__gc` metamethods, since Lua runs
//   finalizers with hooks off (an endless one would hang the state's close).
#pragma once

#include <functional>

#include "platform/vm/Domain.hpp"

namespace gh::fuzz {

// Makes a domain, runs `load` on it under the bounds (an error of the documented kinds, or a refused
// allocation, is the reported outcome), then prewarms and instantiates every script type it declared.
// Fails when the domain's Lua stack is left unbalanced.
void LoadBounded(const std::function<void(vm::Domain&)>& load);

}  // namespace gh::fuzz
