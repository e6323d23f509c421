// Owns one interpreter domain and its script helper for one script assembly. Initialize makes the
// domain, verifies the deciphered assembly image against the deployment's assembly key and loads its
// chunk from memory (not copied), makes the helper that becomes
// VmHelper::Ins and runs the bridge registrations in their fixed order; Dispose releases the helper and
// the domain. The initializer catches nothing: the hosts decide what a failure means.
//
// Precedence: the domain keeps the first method redirection registered for a host method, so the order
// of InitializeRT decides which handler serves the scripts.
#pragma once

#include "host/shared/VmHelper.hpp"
#include "platform/lang/Bytes.hpp"
#include "platform/lang/Text.hpp"
#include "platform/vm/Domain.hpp"

namespace gh::host {

class VmInitializer {
  public:
    VmInitializer() = default;

    // 1. a new domain (compilation flags 0), kept at once; 2. the assembly image `dllBytes` verified
    // against DeploymentKey() and its chunk loaded in place (`pdbBytes` is never read); 3. a new helper
    // over the domain with namespace `ns`, which becomes VmHelper::Ins; 4. the registrations. A null
    // image raises ArgumentNullError after step 1 (the domain stays, no helper is made); an image that
    // fails verification raises FormatError or SignatureError there, before anything reaches the
    // interpreter; a chunk the domain cannot load raises the domain's error there. On a loaded
    // initializer both fields are replaced without disposing of the old ones.
    void Initialize(const lang::Bytes& dllBytes, const lang::Bytes& pdbBytes, const lang::Text& ns);
    void Initialize(const lang::Bytes& dllBytes, const lang::Text& ns);

    // Disposes of the helper (clearing VmHelper::Ins), stops the domain's debug service and drops both.
    // Does not withdraw the registrations. A second call does nothing.
    void Dispose();

    // The key every image loaded here must be signed for: the build's kAssemblyPublicKey. Raises nothing.
    static const vm::AssemblyKey& DeploymentKey();

    const lang::Ref<vm::Domain>& Domain() const noexcept { return domain; }
    const lang::Ref<VmHelper>& Helper() const noexcept { return helper; }

  private:
    // The bridge registrations, each given the domain, in this order.
    void InitializeRT();

    lang::Ref<vm::Domain> domain;
    lang::Ref<VmHelper> helper;
};

}  // namespace gh::host
