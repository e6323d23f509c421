/*
 * Routes the serializer's object creation and type lookup to an interpreter domain. Register
 * installs two lambdas, and the serializer's later calls come back through them into the Wire_
 * methods, creation trying the object pool before the domain.
 */
#include "bridges/ProtobufRegister.hpp"

#include "host/shared/AppDefines.hpp"
#include "platform/proto/Serializer.hpp"
#include "services/AppProtoPool.hpp"

namespace gh::bridges {

void ProtobufRegister::Register(const lang::Ref<vm::Domain>& d) {
    domain = d;
    const auto self = shared_from_this();
    proto::Serializer::SetCreateInstanceHook(
        [self](const lang::Text& typeName) { return self->Wire_CreateInstance(typeName); });
    proto::Serializer::SetRealTypeHook(
        [self](const lang::ObjectRef& o) { return self->Wire_GetRealType(o); });
}

lang::ObjectRef ProtobufRegister::Wire_CreateInstance(const lang::Text& typeName) {
    if (host::AppDefines::ProtoPoolEnabled) {
        if (lang::ObjectRef pooled = services::AppProtoPool::Get(typeName)) {
            return pooled;
        }
    }
    // Locking holds the domain for the whole Instantiate call, even if its last other owner lets
    // go meanwhile.
    const lang::Ref<vm::Domain> d = domain.lock();
    return d ? d->Instantiate(typeName.View()) : nullptr;
}

lang::Ref<vm::NativeType> ProtobufRegister::Wire_GetRealType(const lang::ObjectRef& o) {
    auto* script = dynamic_cast<vm::ScriptObject*>(o.get());
    if (!script) {
        return nullptr;
    }
    return proto::MessageRegistry::Get(script->Type()->FullName())->Type()->NativeView();
}

}  // namespace gh::bridges
