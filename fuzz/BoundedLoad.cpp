/*
 * Runs one fuzz input's Lua code in a new domain under instruction and memory limits. LoadBounded
 * applies the prelude first, then installs Bounds, whose hook and allocator wrapper stay in force
 * while the input loads and its script types are prewarmed and instantiated. Reported absorbs the
 * expected errors of each step, so one refusal does not keep the next step from running.
 */
#include "fuzz/BoundedLoad.hpp"

#include <lua.hpp>

#include <cstdint>
#include <new>

#include "fuzz/FuzzSupport.hpp"
#include "platform/lang/Error.hpp"
#include "platform/vm/detail/DomainState.hpp"

namespace gh::fuzz {
namespace {

constexpr int kInstructionBudget = 1 << 17;
constexpr std::int64_t kMemoryBudget = std::int64_t{32} << 20;

constexpr const char* kPrelude = R"(
io, debug, package, require, dofile, loadfile, print = nil, nil, nil, nil, nil, nil, nil
os.execute, os.exit, os.remove, os.rename, os.tmpname, os.setlocale, os.getenv = nil, nil, nil, nil, nil, nil, nil
local set = setmetatable
setmetatable = function(t, mt)
    if type(mt) == "table" and rawget(mt, "__gc") ~= nil then error("no finalizers here", 2) end
    return set(t, mt)
end
)";

void StopRunaway(lua_State* L, lua_Debug*) {
    lua_sethook(L, &StopRunaway, LUA_MASKCOUNT, 1);
    luaL_error(L, "instruction budget spent");
}

// Counts the state's bytes from installation on and refuses growth past kMemoryBudget (frees and
// shrinks always pass through: Lua requires them to succeed).
struct MemoryCap {
    lua_Alloc inner = nullptr;
    void* innerUd = nullptr;
    // Signed, because blocks allocated before installation are not counted but are subtracted when
    // freed, which can take it below zero.
    std::int64_t used = 0;

    static void* Allocate(void* ud, void* ptr, std::size_t osize, std::size_t nsize) noexcept {
        auto* cap = static_cast<MemoryCap*>(ud);
        // For a new block Lua passes an object kind in osize, not a size, so a null ptr counts as
        // 0 bytes. Growing a block from 100 to 160 bytes gives a delta of 60.
        const std::int64_t before = ptr ? static_cast<std::int64_t>(osize) : 0;
        const std::int64_t delta = static_cast<std::int64_t>(nsize) - before;
        if (delta > 0 && cap->used + delta > kMemoryBudget) {
            return nullptr;
        }
        void* p = cap->inner(cap->innerUd, ptr, osize, nsize);
        // A failed resize leaves the old block in place, so the count stays. A free returns null
        // too, but with nsize 0, and must still be subtracted.
        if (p != nullptr || nsize == 0) {
            cap->used += delta;
        }
        return p;
    }
};

// Installs the bounds on the domain's Lua state for its lifetime, and removes them.
class Bounds {
  public:
    explicit Bounds(lua_State* L) : L_(L) {
        cap_.inner = lua_getallocf(L, &cap_.innerUd);
        lua_setallocf(L, &MemoryCap::Allocate, &cap_);
        lua_sethook(L, &StopRunaway, LUA_MASKCOUNT, kInstructionBudget);
    }
    ~Bounds() {
        lua_sethook(L_, nullptr, 0, 0);
        lua_setallocf(L_, cap_.inner, cap_.innerUd);
    }
    Bounds(const Bounds&) = delete;
    Bounds& operator=(const Bounds&) = delete;

  private:
    lua_State* L_;
    MemoryCap cap_;
};

// Runs `step`; an error of the documented kinds (or a refused allocation) is the reported outcome.
template <typename F>
void Reported(F&& step) {
    try {
        step();
    } catch (const lang::Error&) {
    } catch (const std::bad_alloc&) {
    }
}

}  // namespace

void LoadBounded(const std::function<void(vm::Domain&)>& load) {
    lang::Ref<vm::Domain> domain = vm::Domain::Create();
    domain->RunSource(kPrelude, "prelude");
    // Declared after the domain and so destroyed before this reference to it: Lua gets its own
    // allocator back while cap_ still exists.
    Bounds bounds(vm::detail::StateOf(*domain).L);
    Reported([&] { load(*domain); });
    for (const lang::Ref<vm::DomainType>& type : domain->LoadedTypes()) {
        if (type->IsHostType()) {
            continue;
        }
        Reported([&] { domain->Prewarm(type->FullName(), true); });
        Reported([&] { domain->Instantiate(type->FullName()); });
    }
    if (domain->StackDepth() != 0) {
        Fail("the domain's Lua stack is unbalanced after a load");
    }
}

}  // namespace gh::fuzz
