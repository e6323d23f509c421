// Stand-ins and callback targets: what a platform layer declares so that delegate shapes and host
// signatures can name the platform types and callback types that a device's platforms provide and
// ours lack.
//
// A stand-in derives from StandIn<"Full.Name">: an Object with its script-visible full name as
// `kTypeName` (the name shapes use, see Shape.hpp) and nothing else: no behaviour, no events raised.
// Each layer registers its stand-ins with host reflection through one function, which calls
// RegisterStandIns with its types.
//
// A callback target is the named delegate type that a delegate convertor produces: its script-visible
// name and its signature. Its delegates are lang::Delegate<Signature> values: two targets of one
// signature share the C++ type and the shape, and the name only picks the convertor.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/lang/Delegate.hpp"

namespace gh::lang {

// A full name as a template argument.
template <std::size_t N>
struct StandInName {
    constexpr StandInName(const char (&name)[N]) { std::copy_n(name, N, text); }
    char text[N];
};

template <StandInName Name>
class StandIn : public Object {
  public:
    static constexpr std::string_view kTypeName{Name.text, sizeof Name.text - 1};
};

template <class Sig>
struct CallbackTarget {
    using Signature = Sig;
    using DelegateType = Delegate<Sig>;

    // The script-visible delegate type name, under which a convertor for this target is registered.
    std::string_view name;
    // The target's shape; Signature's own unless a parameter's shape name has no C++ type of its own
    // (the script-object comparison).
    const ShapeRef& (*shape)() = &ShapeOf<Sig>::Get;
};

// Registers each stand-in T under T::kTypeName, derived from "object", into `reflection` (a
// vm::HostReflection: this layer names no interpreter type). Raises what the registry raises for a
// name that is taken (InvalidOperationError).
template <class... T, class Reflection>
void RegisterStandIns(Reflection& reflection) {
    (reflection.template Register<T>(std::string(T::kTypeName)), ...);
}

}  // namespace gh::lang
