// Script visibility of the services: registers their host classes with a host reflection registry.
#pragma once

#include "platform/vm/HostReflection.hpp"

namespace gh::services {

// Registers the services' classes under their own names, without a namespace: "TemporaryPrefs",
// "EncryptionMagic", "Utility", "CRC32", "Version", "APIHelper", "NativeExtensions", "MathUtils",
// "SensitiveWordsNative" and "AppProtoPool", with every public member that a script can reach (a default argument as one
// more overload), and first the "int[]" and "Collections.List<string>" they take (with
// HostReflection::Global(), where every array and list lives; already registered ones are kept).
// Not registered: the four preference tables (the registry has no dictionary type; scripts use the
// Get/Set/DeleteKey members), EncryptionMagic's cipher-generic Encrypt/Decrypt (their type argument is
// a C++ cipher type, not a script-visible class), and CRC32's hash-object members (scripts use Compute).
// The stream parameters are declared "object" while no stream class is registered, so only streams
// the host hands over reach them. Call once per registry: raises InvalidOperationError when one of the
// names is taken.
void RegisterServicesTypes(vm::HostReflection& reflection);

}  // namespace gh::services
