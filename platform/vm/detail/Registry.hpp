// The Lua registry's layout, shared by the interpreter layer's modules. Every key is the address of one of
// these variables (light userdata), so scripts cannot reach the entries:
//
//   kErrorMeta     metatable of carried host errors (Boundary)
//   kObjectCache   weak-valued: host object address -> its userdata, so one object has one userdata
//   kHostMetas     host class -> its objects' metatable; each such metatable holds itself under kHostMetas;
//                  kDelegateMeta -> the host delegates' (callable) metatable
//   kProxies       host type -> its type proxy userdata;  kProxyMeta: the proxies' metatable
//   kBytesMeta     metatable of byte arrays
//   kSigMeta       metatable of `sig` tables
//   kClasses       class tables by declaration index;  kNames: their full names by declaration index
//   kTypes         full name -> class table, or for a host type made so far whether it is an adapted base
//   kExtras        declaration index -> { base, interfaces, declaration's interfaces } for the types that
//                  name any
//   kRootMeta      the class tables' shared metatable;  kStaticMeta: the `static` tables' metatable
//   kDeclLog       the declaration log: entry e (0-based) at 2e+1 (name) and 2e+2 (function or sig table)
//   kMissingMember the last read of a missing host member: { member, type's full name, reading function,
//                  its line } (Boundary)
//   kWrappers      weak-keyed (an ephemeron): script instance table -> its wrapper's host userdata, so the
//                  state keeps a wrapper while its instance lives and collects the two together
//   kLinked        weak-valued: instance table address -> the table, for the instances that wrappers link
//                  to (ScriptObjectLink finds its table again through it)
//
// Keys inside class tables: kTypeKey (the declaration index), kFieldsKey (the field declarations,
// { name = { type, default } }); inside `static` tables: kClassKey (the class table).
#pragma once

namespace gh::vm::detail::registry {

inline char kErrorMeta, kObjectCache, kHostMetas, kProxies, kProxyMeta, kBytesMeta, kSigMeta;
inline char kClasses, kNames, kTypes, kExtras, kRootMeta, kStaticMeta, kDeclLog, kMissingMember;
inline char kWrappers, kLinked, kDelegateMeta;
inline char kTypeKey, kFieldsKey, kClassKey;

}  // namespace gh::vm::detail::registry
