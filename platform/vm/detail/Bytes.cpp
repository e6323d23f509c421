// Byte-array userdata hold a lang::Bytes (destroyed by __gc), so a script and the host share one array.
#include "platform/vm/detail/Bytes.hpp"

#include <cstring>
#include <new>
#include <string>

#include "platform/lang/Error.hpp"
#include "platform/vm/detail/Boundary.hpp"
#include "platform/vm/detail/Registry.hpp"

namespace gh::vm::detail {

namespace {

using registry::kBytesMeta;
// The name luaL_checkudata matches in CheckBytes. OpenBytes files the same metatable under the
// address of kBytesMeta, which PushBytes and TestBytes use, so both keys must lead to one table.
constexpr const char* kBytesName = "gh.bytes";

// Lives in memory that Lua allocates and frees: PushBytes constructs it in place and BytesGc runs
// its destructor.
struct BytesBox {
    lang::Bytes bytes;
};

// [-0, +0, v] The array at `idx`; raises an argument error for anything else.
lang::Bytes& CheckBytes(lua_State* L, int idx) {
    return static_cast<BytesBox*>(luaL_checkudata(L, idx, kBytesName))->bytes;
}

// __index: [-0, +(0|1), v] b[i] (0-based) and b.Length.
int BytesIndex(lua_State* L) {
    lang::Bytes& b = CheckBytes(L, 1);
    // Tests the actual type, since lua_isstring also accepts numbers. A numeric string is
    // therefore a key, not an index: b["0"] yields no result, which the script reads as nil.
    if (lua_type(L, 2) == LUA_TSTRING) {
        std::size_t n = 0;
        const char* key = lua_tolstring(L, 2, &n);
        if (n == 6 && std::memcmp(key, "Length", 6) == 0) {
            lua_pushinteger(L, static_cast<lua_Integer>(b.Length()));
            return 1;
        }
        return 0;
    }
    lua_Integer i = luaL_checkinteger(L, 2);
    // Must precede the cast: -1 as std::size_t would become the largest index.
    if (i < 0) {
        throw lang::IndexOutOfRangeError("Failed to index byte array: " + std::to_string(i) +
                                         " is negative.");
    }
    lua_pushinteger(L, b.At(static_cast<std::size_t>(i)));
    return 1;
}

// __newindex: [-0, +0, v] b[i] = value (0 to 255).
int BytesNewIndex(lua_State* L) {
    lang::Bytes& b = CheckBytes(L, 1);
    lua_Integer i = luaL_checkinteger(L, 2);
    lua_Integer v = luaL_checkinteger(L, 3);
    // With v held to 0 to 255 the cast to std::uint8_t loses nothing; 256 would otherwise be
    // stored as 0.
    if (i < 0 || v < 0 || v > 255) {
        throw lang::IndexOutOfRangeError("Failed to write byte array: index " + std::to_string(i) +
                                         ", value " + std::to_string(v) + ".");
    }
    b.At(static_cast<std::size_t>(i)) = static_cast<std::uint8_t>(v);
    return 0;
}

// __len: [-0, +1, v]
int BytesLen(lua_State* L) {
    lua_pushinteger(L, static_cast<lua_Integer>(CheckBytes(L, 1).Span().size()));
    return 1;
}

// __eq: [-0, +1, -]
int BytesEq(lua_State* L) {
    // Lua may call __eq when just one of two userdata is a byte array, so both are tested without
    // raising; a foreign operand compares unequal.
    lang::Bytes* a = TestBytes(L, 1);
    lang::Bytes* b = TestBytes(L, 2);
    lua_pushboolean(L, a && b && *a == *b);
    return 1;
}

// __gc: [-0, +0, -]
int BytesGc(lua_State* L) {
    static_cast<BytesBox*>(lua_touserdata(L, 1))->~BytesBox();
    return 0;
}

// bytes.new(length | text): [-1, +1, v]
int BytesNew(lua_State* L) {
    // The actual type decides: bytes.new("12") makes an array from the two characters,
    // bytes.new(12) one of length 12.
    if (lua_type(L, 1) == LUA_TSTRING) {
        std::size_t n = 0;
        const char* s = lua_tolstring(L, 1, &n);
        PushBytes(L, lang::Bytes::From(std::string_view(s, n)));
        return 1;
    }
    lua_Integer n = luaL_checkinteger(L, 1);
    if (n < 0) {
        throw lang::ArgumentError("Failed to make byte array: length " + std::to_string(n) + " is negative.");
    }
    PushBytes(L, lang::Bytes(static_cast<std::size_t>(n)));
    return 1;
}

// bytes.tostring(b): [-1, +1, v]
int BytesToString(lua_State* L) {
    std::string_view s = CheckBytes(L, 1).AsStringView();
    // Lua copies the characters by explicit size, so zero bytes survive and later writes to the
    // array leave the string unchanged.
    lua_pushlstring(L, s.data(), s.size());
    return 1;
}

}  // namespace

void PushBytes(lua_State* L, const lang::Bytes& b) {
    // Finalizers may run inside the allocation: `b` must be a value its caller owns, not shared state.
    void* ud = lua_newuserdatauv(L, sizeof(BytesBox), 0);
    // Construct before setting the metatable: once that is set, collection runs BytesGc, which
    // needs a live box.
    new (ud) BytesBox{b};
    lua_rawgetp(L, LUA_REGISTRYINDEX, &kBytesMeta);
    lua_setmetatable(L, -2);
}

lang::Bytes* TestBytes(lua_State* L, int idx) {
    return lua_type(L, idx) == LUA_TUSERDATA && HasMeta(L, idx, &kBytesMeta)
               ? &static_cast<BytesBox*>(lua_touserdata(L, idx))->bytes
               : nullptr;
}

void OpenBytes(lua_State* L) {
    static const luaL_Reg kMetaFunctions[] = {
        FunctionEntry<BytesIndex>("__index"), FunctionEntry<BytesNewIndex>("__newindex"),
        FunctionEntry<BytesLen>("__len"),     FunctionEntry<BytesEq>("__eq"),
        FunctionEntry<BytesGc>("__gc"),       {nullptr, nullptr}};
    luaL_newmetatable(L, kBytesName);
    // __gc has to be in the metatable before PushBytes attaches it, as Lua marks an object for
    // finalization at that moment.
    luaL_setfuncs(L, kMetaFunctions, 0);
    lua_rawsetp(L, LUA_REGISTRYINDEX, &kBytesMeta);
    static const luaL_Reg kLibrary[] = {
        FunctionEntry<BytesNew>("new"), FunctionEntry<BytesToString>("tostring"), {nullptr, nullptr}};
    lua_createtable(L, 0, 2);
    luaL_setfuncs(L, kLibrary, 0);
    lua_setglobal(L, "bytes");
}

}  // namespace gh::vm::detail
