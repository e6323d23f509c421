#include "host/VmInitializer.hpp"

#include <memory>
#include <string>

#include "bridges/AdaptorRegister.hpp"
#include "bridges/BridgesRegistration.hpp"
#include "bridges/DelegateRegister.hpp"
#include "bridges/HostBindingRegister.hpp"
#include "bridges/HostRedirectionRegister.hpp"
#include "bridges/ProtobufRegister.hpp"
#include "gh/BuildSettings.hpp"
#include "host/shared/HostTypesRegistration.hpp"
#include "platform/json/JsonMapper.hpp"
#include "tasks/TasksRegistration.hpp"

namespace gh::host {

void VmInitializer::Initialize(const lang::Bytes& dllBytes, const lang::Bytes& /*pdbBytes*/,
                               const lang::Text& ns) {
    // Scripts reach the host's classes and the bridges' from the assembly's first line on.
    RegisterHostTypes();
    bridges::RegisterBridgeTypes();
    tasks::RegisterTaskTypes();
    domain = vm::Domain::Create(0);
    lang::ThrowIfNull(dllBytes.IsNull(), "dllBytes");
    // The chunk name makes tracebacks name the assembly.
    const std::string chunk = ns.IsNullOrEmpty() ? std::string("assembly") : std::string(ns.View());
    domain->LoadAssembly(dllBytes, chunk, DeploymentKey());
    helper = VmHelper::Create(domain, ns);
    InitializeRT();
}

void VmInitializer::Initialize(const lang::Bytes& dllBytes, const lang::Text& ns) {
    Initialize(dllBytes, lang::Bytes(), ns);
}

const vm::AssemblyKey& VmInitializer::DeploymentKey() {
    static const vm::AssemblyKey key = vm::AssemblyKey::FromRaw(build::kAssemblyPublicKey);
    return key;
}

void VmInitializer::InitializeRT() {
    // 1. The JSON mapper's own method redirections (its generic decode over script types).
    json::RegisterRedirections(domain);
    // 2. Component redirections; the domain keeps the register through its handlers.
    std::make_shared<bridges::HostRedirectionRegister>()->Register(domain);
    // 3. Delegate signatures.
    bridges::DelegateRegister().Register(domain);
    // 4. Adaptors for host types.
    bridges::AdaptorRegister().Register(domain);
    // 5. Protocol message hooks; the serializer's hook slots keep the register.
    std::make_shared<bridges::ProtobufRegister>()->Register(domain);
    // 6. Direct call paths for bound host members; earlier redirections keep their methods.
    bridges::HostBindingRegister().Register(domain);
}

void VmInitializer::Dispose() {
    if (helper) {
        helper->Dispose();
    }
    helper.reset();
    if (domain) {
        domain->StopDebugService();
    }
    domain.reset();
}

}  // namespace gh::host
