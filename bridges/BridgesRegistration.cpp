/*
 * Fills the process-wide host reflection with the bridge classes, host types first because a later
 * row names one of them as its base.
 */
#include "bridges/BridgesRegistration.hpp"

#include <mutex>

#include "bridges/CallbackBridge.hpp"
#include "bridges/GameAdapters.hpp"
#include "bridges/LifecycleAdapter.hpp"
#include "bridges/LifecycleProxy.hpp"
#include "bridges/PreventCodeClip.hpp"
#include "host/shared/HostTypesRegistration.hpp"
#include "platform/proto/Serializer.hpp"
#include "platform/vm/HostReflection.hpp"

namespace gh::bridges {

void RegisterBridgeTypes() {
    static std::once_flag once;
    // Concurrent first callers wait here until the running one has finished. If the body throws,
    // the flag stays unset and the next call starts again from the top, with the names already
    // registered still in place.
    std::call_once(once, [] {
        host::RegisterHostTypes();
        vm::HostReflection& r = vm::HostReflection::Global();
        using Wrapper = LifecycleAdapter::Adaptor;
        r.Register<LifecycleAdapter>("LifecycleAdapter");
        r.Register<Wrapper>("LifecycleAdapter.Adaptor", "Engine.Component")
            .Property("ILInstance", &Wrapper::ILInstance, &Wrapper::SetILInstance);
        host::RegisterComponentType<Wrapper>();
        RegisterGameAdapters(r);
        RegisterLifecycleProxy();
        RegisterCallbackBridge(r);
        RegisterPreventCodeClip();
        proto::RegisterProtoTypes();
    });
}

}  // namespace gh::bridges
