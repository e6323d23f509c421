// Values across the boundary: host values (lang::Value) pushed as Lua values, and Lua values converted to
// host values as a declared type asks. Declared types are resolved once into a ValueType, so a conversion
// reads a word instead of parsing text.
//
// What crosses: nil and null; booleans; integers (range-checked for the integral words, never wrapped or
// clamped; an unsigned 64-bit value above Lua's range arrives as the nearest float); numbers; strings and
// texts; byte arrays (userdata sharing the array); this domain's script objects as their tables; native
// views of this domain's types as class tables or type proxies; script functions as delegates where a
// delegate type is declared; any other host object as its userdata (one per object), a value record as a
// new copy each way (HostReflection.hpp).
#pragma once

#include <lua.hpp>

#include <string>
#include <string_view>

#include "platform/lang/Value.hpp"
#include "platform/vm/detail/ValueType.hpp"

namespace gh::vm {
class Domain;
class HostClass;
}  // namespace gh::vm

namespace gh::vm::detail {

// [-0, +1, m] Pushes `v`.
void PushValue(lua_State* L, const lang::Value& v);
// [-0, +(0|1), -] Pushes `v` when that needs no allocation (null, flags, numbers, this domain's script
// objects); returns false and pushes nothing otherwise.
bool PushValueRaw(lua_State* L, const lang::Value& v);

// [-0, +0, m] The Lua value at `idx` as `type`; raises ArgumentError ("Failed to convert <what> '<name>':
// <reason>.") when it does not fit, TypeLoadError when `type` names no type of the domain. A table becomes
// a script object handle and a function a delegate, both of which take a registry reference (the `m`):
// with those values, call from a protected body.
lang::Value ToValue(lua_State* L, int idx, ValueType type, const char* what, std::string_view name = {});
// [-0, +0, m] ToValue into `out`, which is null on entry.
void ConvertInto(lua_State* L, int idx, ValueType type, lang::Value& out, const char* what,
                 std::string_view name = {});
// [-0, +0, m] ConvertInto without the error: false (with `out` unspecified) when the value does not fit.
bool TryConvertInto(lua_State* L, int idx, ValueType type, lang::Value& out);
// [-0, +0, -] Why ToValue refuses the value ("expected an integer, got string"); empty when it fits.
std::string WhyNot(lua_State* L, int idx, ValueType type);
// [-0, +0, -] Whether ToValue would accept the value (makes no handle or delegate).
bool Accepts(lua_State* L, int idx, ValueType type);
// Whether converting the value at `idx` may allocate in Lua (a table or a function). [-0, +0, -]
inline bool ConversionAllocates(lua_State* L, int idx) noexcept {
    int t = lua_type(L, idx);
    return t == LUA_TTABLE || t == LUA_TFUNCTION;
}
// Host object `o` of class `cls` as it crosses between host and script: a value record as a new copy (made
// by the domain's binding group of the class when that gives one, else by the class's registration), any
// other object (and null) as itself.
lang::ObjectRef CrossingObject(Domain& d, const HostClass& cls, const lang::ObjectRef& o);
// A new record holding the defaults of value-record class `cls` (by the binding group's default when the
// domain has one, else the class's).
lang::Value DefaultRecordOf(Domain& d, const HostClass& cls);

// Whether a boxed value fits a declared type (the by-names argument check). Raises TypeLoadError when
// `type` names no type of the domain.
bool ValueAccepts(Domain& d, const lang::Value& v, ValueType type);

}  // namespace gh::vm::detail
