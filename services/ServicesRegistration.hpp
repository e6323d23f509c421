// Script visibility of the services: registers their host classes with a host reflection registry.
#pragma once

#include <type_traits>

#include "platform/vm/HostReflection.hpp"

namespace gh::services {

// Registers "TemporaryPrefs" and "EncryptionMagic" with every public static member that a script can
// reach: methods (a default argument as one more overload) and EncryptionMagic's settable fields.
// Not registered: the four preference tables (the registry has no dictionary type; scripts use the
// Get/Set/DeleteKey members) and EncryptionMagic's cipher-generic Encrypt/Decrypt (their type argument is
// a C++ cipher type, not a script-visible class). Call once per registry: raises InvalidOperationError
// when one of the names is taken.
void RegisterServicesTypes(vm::HostReflection& reflection);

namespace detail {
template <auto Fn>
struct ByValueCall;
template <class R, class... A, R (*Fn)(A...)>
struct ByValueCall<Fn> {
    static R Call(std::decay_t<A>... args) { return Fn(args...); }
};
}  // namespace detail

// Static function `Fn` as one that takes its parameters by value. The registry unboxes each argument
// as the declared parameter type, which must not be a reference (it would refer to a gone temporary):
// register a host function with `const T&` parameters as `.Method("Name", ByValue<&Class::Name>)`.
template <auto Fn>
inline constexpr auto ByValue = &detail::ByValueCall<Fn>::Call;

}  // namespace gh::services
