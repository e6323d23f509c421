// Hazard: a forwarded script method may destroy this component or its scene object; nothing here touches
// the component after the call returns.
#include "bridges/LifecycleAdapter.hpp"

#include "bridges/WrapperText.hpp"
#include "platform/lang/Error.hpp"

namespace gh::bridges {

namespace {
// Serves as the reported type name, the name in the error texts and the name handed to
// WrapperText, so these cannot drift apart.
constexpr std::string_view kWrapperName = "LifecycleAdapter.Adaptor";
}  // namespace

std::string LifecycleAdapter::BaseTypeName() const {
    return "Engine.Component";
}

std::string LifecycleAdapter::WrapperTypeName() const {
    return std::string(kWrapperName);
}

lang::ObjectRef LifecycleAdapter::CreateWrapper(const lang::Ref<vm::Domain>& domain,
                                                const lang::Ref<vm::ScriptObject>& instance) {
    return std::make_shared<Adaptor>(domain, instance);
}

LifecycleAdapter::Adaptor::Adaptor(const lang::Ref<vm::Domain>& domain, lang::Ref<vm::ScriptObject> object)
    : instance(std::move(object)), appdomain(domain) {}

void LifecycleAdapter::Adaptor::Link(const lang::Ref<vm::Domain>& domain,
                                     const lang::Ref<vm::ScriptObject>& object) {
    instance.Set(object);
    appdomain = domain;
    // From here the component and the script object hold each other strongly. The cycle lasts
    // until OnDestroy resets the pin.
    pin_ = object;
    // A null object clears the link and the pin and has no host side to set.
    if (object) {
        object->SetHostObject(shared_from_this());
    }
}

void LifecycleAdapter::Adaptor::Awake() {
    // The engine's own Awake call arrives during the add, before Link. Without this check Forward
    // would raise there for the absent script object.
    if (!instance.IsSet()) {
        return;
    }
    Forward("Awake", mAwakeMethod, mAwakeMethodGot);
}

void LifecycleAdapter::Adaptor::Start() {
    Forward("Start", mStartMethod, mStartMethodGot);
}

void LifecycleAdapter::Adaptor::Update() {
    Forward("Update", mUpdateMethod, mUpdateMethodGot);
}

void LifecycleAdapter::Adaptor::OnDestroy() {
    // Breaks the cycle that Link made; without it neither object would be released.
    pin_.reset();
}

lang::Text LifecycleAdapter::Adaptor::ToString() const {
    return WrapperText(AppDomain(), ILInstance(), kWrapperName);
}

void LifecycleAdapter::Adaptor::Forward(std::string_view name, lang::Ref<vm::Method>& method, bool& got) {
    if (!got) {
        const lang::Ref<vm::ScriptObject> self = instance.Get();
        if (!self) {
            throw lang::NullReferenceError("Failed to look up '" + std::string(name) + "' of '" +
                                           std::string(kWrapperName) + "': it has no script object.");
        }
        // A null result is kept as well: a script class without "Update" is searched once, and
        // later frames stop at the null check below.
        method = self->Type()->GetMethod(name, 0);
        // Set only after the lookup has succeeded, so a call that raised above searches again next
        // time.
        got = true;
    }
    if (!method) {
        return;
    }
    // The locked reference keeps the domain alive until the script method has returned.
    const lang::Ref<vm::Domain> domain = appdomain.lock();
    if (!domain) {
        throw lang::NullReferenceError("Failed to call '" + std::string(name) + "' of '" +
                                       std::string(kWrapperName) + "': it has no domain.");
    }
    domain->Invoke(method, lang::Value(instance.Get()), {});
}

}  // namespace gh::bridges
