// The raw Lua reference that the script-call benchmarks compare against: an empty Lua function called
// through a registry reference with a message handler, as a domain calls it.
#pragma once

#include <benchmark/benchmark.h>

#include <lua.hpp>

#include <mutex>

namespace gh::bench {

// A fresh state holding the empty function; Call() makes one protected call and returns whether it ran.
class RawLuaCall {
  public:
    RawLuaCall() : L_(luaL_newstate()) {
        luaL_openlibs(L_);
        luaL_dostring(L_, "function Update() end");
        lua_getglobal(L_, "Update");
        ref_ = luaL_ref(L_, LUA_REGISTRYINDEX);
    }
    ~RawLuaCall() { lua_close(L_); }
    RawLuaCall(const RawLuaCall&) = delete;
    RawLuaCall& operator=(const RawLuaCall&) = delete;

    bool Call() {
        lua_pushcfunction(L_, [](lua_State* s) { return 1 + 0 * lua_gettop(s); });
        lua_rawgeti(L_, LUA_REGISTRYINDEX, ref_);
        const bool ran = lua_pcall(L_, 0, 1, -2) == LUA_OK;
        lua_pop(L_, 2);
        return ran;
    }

  private:
    lua_State* L_;
    int ref_ = LUA_NOREF;
};

struct NoLock {
    void lock() {}
    void unlock() {}
};

// The raw call as a benchmark, with `Lock` taken around each call (NoLock for the plain reference).
template <class Lock = NoLock>
void RawPcallLoop(benchmark::State& state) {
    RawLuaCall raw;
    Lock mutex;
    for (auto _ : state) {
        std::lock_guard lock(mutex);
        if (!raw.Call()) {
            state.SkipWithError("pcall failed");
        }
    }
}

}  // namespace gh::bench
