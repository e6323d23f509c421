// What the bridge benchmarks share: a domain set up as the script initializer sets one up (the bridge
// types, the component redirections, the adaptors), a full collection before a timed loop so both sides
// start from the same collector state.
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

}  // namespace gh::bench
