// What the bridge benchmarks share: a domain set up as the script initializer sets one up (the bridge
// types, the component redirections, the adaptors), a full collection before a timed loop so both sides
// start from the same collector state, and the ratio line with its limit.
#pragma once

#include <cstdio>
#include <memory>
#include <optional>

#include "bridges/AdaptorRegister.hpp"
#include "bridges/BridgesRegistration.hpp"
#include "bridges/HostRedirectionRegister.hpp"
#include "platform/vm/Domain.hpp"

namespace gh::bench {

// A new domain with the bridges registered and `script` run as "Bench.dll".
inline lang::Ref<vm::Domain> MakeBridgeDomain(const char* script) {
    bridges::RegisterBridgeTypes();
    lang::Ref<vm::Domain> domain = vm::Domain::Create();
    std::make_shared<bridges::HostRedirectionRegister>()->Register(domain);
    bridges::AdaptorRegister().Register(domain);
    domain->RunSource(script, "Bench.dll");
    return domain;
}

// A full collection of the domain's state.
inline void Collect(vm::Domain& domain) {
    domain.RunSource("collectgarbage('collect')", "collect");
}

// Prints `what`, measured / reference, against `limit`; true when both ran and the ratio is within it
// (a side filtered out passes).
inline bool RatioWithin(const char* what, std::optional<double> measured, std::optional<double> reference,
                        double limit) {
    if (!measured || !reference || *reference <= 0) {
        return true;
    }
    const double ratio = *measured / *reference;
    std::printf("%-62s %6.2f  (limit %.2f) %s\n", what, ratio, limit, ratio <= limit ? "ok" : "OVER LIMIT");
    return ratio <= limit;
}

}  // namespace gh::bench
