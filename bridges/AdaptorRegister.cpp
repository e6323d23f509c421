/*
 * Gives one script domain its own newly made instance of each adaptor, so no adaptor object is
 * shared between domains; the null check runs first, and an error midway is not rolled back.
 */
#include "bridges/AdaptorRegister.hpp"

#include <memory>

#include "bridges/GameAdapters.hpp"
#include "bridges/LifecycleAdapter.hpp"
#include "platform/lang/Error.hpp"

namespace gh::bridges {

void AdaptorRegister::Register(const lang::Ref<vm::Domain>& domain) {
    if (!domain) {
        throw lang::NullReferenceError("Failed to register the adaptors: the domain is null.");
    }
    // One line per adaptor, in registration order.
    domain->RegisterAdaptor(std::make_shared<LifecycleAdapter>());
    domain->RegisterAdaptor(std::make_shared<StepperAdapter>());
    domain->RegisterAdaptor(std::make_shared<AsyncMachineInheritanceAdaptor>());
}

}  // namespace gh::bridges
