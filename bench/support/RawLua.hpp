// The raw Lua references the benchmarks compare against: an empty Lua function called through a
// registry reference with a message handler, as a domain calls it; and the load of an assembly into a
// fresh state under a plain-Lua class library that builds the tables the real one builds.
#pragma once

#include <benchmark/benchmark.h>

#include <lua.hpp>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>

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

// The class library in plain Lua, doing the work of the real one per type: the class table (__index,
// __name, __tostring, the fields, the statics' values, a `static` table), the shared or the base's
// metatable, the registry's type, class and name entries, the bases as declared; per declaration a
// two-entry log record and the store in the class (constructors only logged); sig's three-slot table.
inline constexpr const char* kClassStub = R"lua(
local types, classes, names, extras, log = {}, {}, {}, {}, {}
local classCount, logLength = 0, 0
local FIELDS, CLASS = {}, {}
local sigMeta, rootMeta, staticMeta = {}, {}, {}
-- One declaration: a function or sig table under a text key is logged, then stored (constructors only
-- logged); other values are stored as they are. Written out in both __newindex functions: a shared helper
-- would add a Lua call per declaration that the C class library does not make.
local function instanceToString(o) return getmetatable(o).__name end
rootMeta.__newindex = function(cls, k, v)
  local fn = v
  if type(v) == "table" and getmetatable(v) == sigMeta then fn = v[3] end
  if type(fn) == "function" and type(k) == "string" then
    log[logLength + 1], log[logLength + 2] = k, v
    logLength = logLength + 2
    if k == "ctor" then return end
  end
  rawset(cls, k, fn)
end
rootMeta.__call = function(c) return setmetatable({}, c) end
rootMeta.__tostring = function(c) return rawget(c, "__name") end
staticMeta.__newindex = function(t, k, v)
  local fn = v
  if type(v) == "table" and getmetatable(v) == sigMeta then fn = v[3] end
  if type(fn) == "function" and type(k) == "string" then
    log[logLength + 1], log[logLength + 2] = k, v
    logLength = logLength + 2
  end
  rawset(rawget(t, CLASS), k, fn)
end
staticMeta.__index = function(t, k) return rawget(t, CLASS)[k] end
function sig(p, r, f)
  if f == nil then f, r = r, nil end
  return setmetatable({ p, r, f }, sigMeta)
end
function class(name, base, interfaces)
  return function(decl)
    if types[name] ~= nil then error("the name is taken") end
    local b = base
    if type(b) == "string" then b = types[b] or b end
    local cls = {}
    cls.__index = cls
    cls.__name = name
    cls.__tostring = instanceToString
    cls[FIELDS] = decl.fields
    if decl.statics then
      for k, v in pairs(decl.statics) do
        if v[2] ~= nil then cls[k] = v[2] end
      end
    end
    cls.static = setmetatable({ [CLASS] = cls }, staticMeta)
    local n = classCount + 1
    if type(b) == "table" then
      setmetatable(cls, { __newindex = rootMeta.__newindex, __call = rootMeta.__call,
                          __tostring = rootMeta.__tostring, __index = b })
    else
      setmetatable(cls, rootMeta)
    end
    if base ~= nil or interfaces ~= nil or decl.interfaces ~= nil then
      extras[n] = { base, interfaces, decl.interfaces }
    end
    classes[n], names[n], types[name] = cls, name, cls
    classCount = n
    return cls
  end
end
)lua";

// A fresh state with the standard libraries and the class stub that loads and runs `image` (a binary
// chunk) with the collector stopped while it runs, as a domain loads an assembly. Returns the state, or
// null after closing it when a step failed (the message in `error`). The caller closes the state.
inline lua_State* RawLoadAndRun(std::span<const std::uint8_t> image, const char* chunkName,
                                std::string& error) {
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    if (luaL_dostring(L, kClassStub) != LUA_OK ||
        luaL_loadbufferx(L, reinterpret_cast<const char*>(image.data()), image.size(), chunkName, "b") !=
            LUA_OK) {
        error = lua_tostring(L, -1);
        lua_close(L);
        return nullptr;
    }
    lua_gc(L, LUA_GCSTOP);
    const int status = lua_pcall(L, 0, 0, 0);
    lua_gc(L, LUA_GCRESTART);
    if (status != LUA_OK) {
        error = lua_tostring(L, -1);
        lua_close(L);
        return nullptr;
    }
    return L;
}

}  // namespace gh::bench
