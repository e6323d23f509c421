// Script visibility of the services: registers their host classes with a host reflection registry.
#pragma once

#include "platform/vm/HostReflection.hpp"

namespace gh::services {

// Registers "TemporaryPrefs" and "EncryptionMagic" with every public static member that a script can
// reach: methods (a default argument as one more overload) and EncryptionMagic's settable fields.
// Not registered: the four preference tables (the registry has no dictionary type; scripts use the
// Get/Set/DeleteKey members) and EncryptionMagic's cipher-generic Encrypt/Decrypt (their type argument is
// a C++ cipher type, not a script-visible class). Call once per registry: raises InvalidOperationError
// when one of the names is taken.
void RegisterServicesTypes(vm::HostReflection& reflection);

}  // namespace gh::services
