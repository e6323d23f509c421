// The class library that script assemblies declare their types with: `class(name [, base [, interfaces]])
// { fields = ..., statics = ..., interfaces = ... }`, method declarations by assignment to the class table
// (instance methods, "ctor") and to its `static` table, `sig(parameters [, result], function)`,
// `import(name)`, and instances made by calling a class table.
//
// Declaring is kept cheap (assemblies declare thousands of types at load): `class` and a declaration are
// one C call each and make no C++ object. A type is recorded in Lua (the ScriptType is made when the host
// first asks for it: ScriptTypeAt); a method declaration appends its key and value to the declaration log
// and its link to the domain's link list, where each type chains its own entries. The handles (methods,
// constructors, fields) are built from those records when the type is first asked for them
// (BuildDeclarations); later declarations are built at once.
#pragma once

#include <lua.hpp>

#include <string>

#include "platform/lang/Object.hpp"

namespace gh::vm {
class ScriptType;
class ScriptObject;
}  // namespace gh::vm

namespace gh::vm::detail {

// [-0, +0, -] The declaration index of the class table at `idx`; 0 for any other value.
lua_Integer ClassIndexOf(lua_State* L, int idx);
// [-0, +0, -] The script type of the class table at `idx`, made on first request; null for any other
// value. Raises what making the type raises (C++ allocation).
ScriptType* ClassTableType(lua_State* L, int idx);
// [-0, +0, -] The script type of the instance at `idx` (its metatable's); null for any other value.
ScriptType* InstanceType(lua_State* L, int idx);
// [-0, +0, m] The handle of the instance at `idx`, made on first request (a registry reference); null
// when the value is no instance.
lang::Ref<ScriptObject> ObjectOfTable(lua_State* L, int idx);
// [-0, +1, -] Pushes the class table of declaration `n`.
void PushClassTable(lua_State* L, lua_Integer n);
// [-0, +0, -] The full name a type value stands for, without making any type: a class table's declared
// name, a type proxy's, a string or number as it reads; empty for anything else.
std::string NameOfValue(lua_State* L, int idx);
// The next script type up the base chain of `t`; null at a host base or the root.
ScriptType* ScriptBaseOf(ScriptType& t);

// [-0, +1, e] Pushes the class library's constructor function: called as f(class, args...) it makes an
// instance (fields at their defaults, the constructor for the argument count, the adaptor's wrapper).
void PushConstructor(lua_State* L);
// __tostring of instances: [-1, +1, e] the script's own ToString when the type has one, else the full name.
int InstanceToString(lua_State* L);
// [-0, +1, m] Pushes a new instance of the class at `classIdx`: fields at their defaults, nothing else.
void PushNewInstance(lua_State* L, int classIdx);

// [-0, +0, e] Sets up the class library: `class`, `sig`, `import` and the records it keeps.
void OpenClassLibrary(lua_State* L);

}  // namespace gh::vm::detail
