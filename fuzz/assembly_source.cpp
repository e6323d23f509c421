// The assembly loader on arbitrary Lua source, one fresh domain per input (a crash then belongs to its
// input alone), under the bounds of BoundedLoad.hpp. A chunk that fails to parse, to run or to declare
// its types is reported as an exception of the interpreter's kinds, the domain's Lua stack stays
// balanced, and its script types can still be prewarmed and instantiated (or refuse with an error of
// those kinds). Input starting with Lua's binary-chunk mark is skipped: a precompiled chunk is not
// source, and only a signed image may carry one (the signed_assembly target).
#include <lua.hpp>

#include "fuzz/BoundedLoad.hpp"
#include "fuzz/Targets.hpp"

namespace gh::fuzz::assembly_source {

int FuzzOne(const std::uint8_t* data, std::size_t size) {
    if (size > 0 && data[0] == LUA_SIGNATURE[0]) {
        return 0;
    }
    LoadBounded([&](vm::Domain& d) { d.LoadChunk(std::span<const std::uint8_t>(data, size), "Fuzz"); });
    return 0;
}

}  // namespace gh::fuzz::assembly_source
