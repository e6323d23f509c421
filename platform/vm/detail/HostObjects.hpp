// Host objects and host type proxies in scripts. A host object is a full userdata holding a reference to
// the object and its registered class; its metatable (one per class) reads and writes the registered
// fields and properties (bound fields first) and hands out the methods as closures cached per class. A
// type proxy stands for a host type: static members, and construction by calling it. A call resolves the
// overload (the first registered one, own class first, whose every parameter accepts its argument), runs a
// method redirection when one is registered, else the member's invoker.
#pragma once

#include <lua.hpp>

#include "platform/lang/Object.hpp"
#include "platform/vm/HostReflection.hpp"

namespace gh::vm {
class DomainType;
class HostType;
}  // namespace gh::vm

namespace gh::vm::detail {

// [-0, +1, m] Pushes the userdata of `o` (not null), the same one for as long as scripts hold it. A value
// record that the state does not hold already arrives as a new copy (its own userdata).
void PushHostObject(lua_State* L, const lang::ObjectRef& o);
// [-0, +0, -] The object of the host-object userdata at `idx`; null for any other value.
const lang::ObjectRef* TestHost(lua_State* L, int idx);
// [-0, +0, -] The registered class of the host-object userdata at `idx` (one that TestHost finds).
const HostClass& HostClassAt(lua_State* L, int idx);
// [-0, +0, -] The host type of the type proxy at `idx`; null for any other value.
HostType* TestProxy(lua_State* L, int idx);
// [-0, +1, m] Pushes the Lua value of a domain type: its class table or its host type proxy.
void PushType(lua_State* L, DomainType& t);
// [-0, +0, -] The domain type a Lua value stands for (class table or type proxy); null otherwise.
Ref<DomainType> TypeOfValue(lua_State* L, int idx);
// [-0, +0, -] The host-side object of the script instance at `idx` (its adaptor's wrapper); null when it
// has none.
lang::ObjectRef HostSideOf(lua_State* L, int idx);
// [-0, +(0|1), -] Pushes the userdata of the wrapper linked to the instance at `idx` and returns true;
// pushes nothing and returns false when it has none.
bool PushWrapperOf(lua_State* L, int idx);
// [-0, +0, m] Links `wrapper` to the instance table at `idx` (null unlinks), and records the table for
// LinkedTable.
void LinkWrapper(lua_State* L, int idx, const lang::ObjectRef& wrapper);
// [-0, +0, m] Records the instance table at `idx` for LinkedTable.
void RecordLinkedTable(lua_State* L, int idx);
// [-0, +1, -] Pushes the recorded instance table at address `table`, or nil when it has gone.
void PushLinkedTable(lua_State* L, const void* table);

// The __index and __newindex of instances whose class derives from a host type (the class library sets
// them): the script's own members win, then the wrapper's registered host members.
int AdaptedIndex(lua_State* L);
int AdaptedNewIndex(lua_State* L);

// [-0, +0, m] Sets up the host objects' cache and the type proxies' metatable.
void OpenHostObjects(lua_State* L);

}  // namespace gh::vm::detail
