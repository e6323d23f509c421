// The adaptors that let script classes derive from or implement host types, registered with one domain.
#pragma once

#include "platform/lang/Object.hpp"
#include "platform/vm/Domain.hpp"

namespace gh::bridges {

class AdaptorRegister final : public lang::Object {
  public:
    AdaptorRegister() = default;

    // Registers, in this order: LifecycleAdapter ("Engine.Component"), StepperAdapter (the generic
    // iterator, the iterator, the disposable) and AsyncMachineInheritanceAdaptor (the asynchronous state
    // machine); IteratorAdapter is never registered (GameAdapters.hpp). Raises NullReferenceError for a
    // null domain before anything is registered, and InvalidOperationError when the domain has an
    // adaptor for one of their host types already (the adaptors before it stay registered).
    void Register(const lang::Ref<vm::Domain>& domain);
};

}  // namespace gh::bridges
