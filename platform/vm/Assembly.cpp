// A bare Lua state compiles the source and lua_dump writes the chunk into a vector.
#include "platform/vm/Assembly.hpp"

#include <lua.hpp>

#include <memory>
#include <string>
#include <vector>

#include "platform/vm/Errors.hpp"

namespace gh::vm {

lang::Bytes CompileAssembly(std::string_view source, std::string_view chunkName, bool stripDebug) {
    std::unique_ptr<lua_State, void (*)(lua_State*)> L(luaL_newstate(), &lua_close);
    if (!L) {
        throw lang::InvalidOperationError("Failed to compile assembly: Lua has no memory.");
    }
    std::string name = "=" + std::string(chunkName);
    if (luaL_loadbufferx(L.get(), source.data(), source.size(), name.c_str(), "t") != LUA_OK) {
        std::string message = lua_tostring(L.get(), -1);
        throw ScriptError("Failed to compile assembly '" + std::string(chunkName) + "': " + message + ".", "",
                          std::string(chunkName));
    }
    std::vector<std::uint8_t> out;
    auto writer = [](lua_State*, const void* p, std::size_t n, void* ud) {
        auto* v = static_cast<std::vector<std::uint8_t>*>(ud);
        v->insert(v->end(), static_cast<const std::uint8_t*>(p), static_cast<const std::uint8_t*>(p) + n);
        return 0;
    };
    lua_dump(L.get(), writer, &out, stripDebug ? 1 : 0);
    return lang::Bytes(std::move(out));
}

}  // namespace gh::vm
