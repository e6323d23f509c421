// The raw Lua reference that the script-call benchmarks compare against: an empty Lua function called
// through a registry reference with a message handler, as a domain calls it, with `Lock` taken around each
// call (NoLock for the plain reference).
#pragma once

#include <benchmark/benchmark.h>

#include <lua.hpp>

#include <mutex>

namespace gh::bench {

struct NoLock {
    void lock() {}
    void unlock() {}
};

template <class Lock = NoLock>
void RawPcallLoop(benchmark::State& state) {
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    luaL_dostring(L, "function Update() end");
    lua_getglobal(L, "Update");
    int ref = luaL_ref(L, LUA_REGISTRYINDEX);
    Lock mutex;
    for (auto _ : state) {
        std::lock_guard lock(mutex);
        lua_pushcfunction(L, [](lua_State* s) { return 1 + 0 * lua_gettop(s); });
        lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
        if (lua_pcall(L, 0, 1, -2) != LUA_OK) {
            state.SkipWithError("pcall failed");
        }
        lua_pop(L, 2);
    }
    lua_close(L);
}

}  // namespace gh::bench
