// The protocol message hooks: installs the serializer's create-instance and real-type hooks for one
// interpreter domain, the fifth of the script initializer's registrations.
//
// Ownership: Register stores the domain and sets both process-wide hook slots to functions bound to this
// object; the slots keep the object alive until the next registration replaces them. Disposing of the
// initializer that registered it does not clear them: they serve the domain initialized last (the
// starter's at boot, the game's after the hand-over, a new starter's after a restart). The domain is held
// weakly, so that a disposed domain still goes once nothing else holds it (the slots live as long as the
// process); once it has gone, the create hook answers null, which the serializer reports.
#pragma once

#include <memory>

#include "platform/lang/Text.hpp"
#include "platform/vm/Domain.hpp"

namespace gh::bridges {

class ProtobufRegister : public std::enable_shared_from_this<ProtobufRegister> {
  public:
    ProtobufRegister() = default;

    // Stores `domain` and replaces both hooks with this object's. The object must be held by a Ref.
    void Register(const lang::Ref<vm::Domain>& domain);

  private:
    // With AppDefines::ProtoPoolEnabled on (read at every call) and an object pooled under `typeName`:
    // that object. Otherwise a new object of the domain's script type under exactly `typeName` (its
    // parameterless constructor run); null when the domain holds none or has gone. A null name with the
    // switch on raises the pool's ArgumentNullError.
    lang::ObjectRef Wire_CreateInstance(const lang::Text& typeName);
    // Null for null and for any object that is no script object; for a script object the message type
    // that the serializer's registry holds under its script type's full name (the registry's
    // KeyNotFoundError passes through).
    lang::Ref<vm::NativeType> Wire_GetRealType(const lang::ObjectRef& o);

    std::weak_ptr<vm::Domain> domain;
};

}  // namespace gh::bridges
