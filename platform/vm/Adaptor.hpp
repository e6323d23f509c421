// Adaptors let script classes derive from or implement host types. The domain files an adaptor under each
// host type it names and, when it makes a script object of a class whose base chain or interfaces hold such
// a type, asks the adaptor for the wrapper that becomes the object's host-side object.
#pragma once

#include <string>
#include <vector>

#include "platform/vm/ScriptObject.hpp"

namespace gh::vm {

class Adaptor : public lang::Object {
  public:
    // Full name of the host base type; empty when the adaptor names a list instead.
    virtual std::string BaseTypeName() const { return {}; }
    // Asked only when BaseTypeName() is empty; the default is the empty list.
    virtual std::vector<std::string> BaseTypeNames() const { return {}; }
    // Full name of the wrapper's host type (for diagnostics and reflection).
    virtual std::string WrapperTypeName() const = 0;
    // A new wrapper for `instance`; the domain stores it as the instance's host-side object.
    virtual lang::ObjectRef CreateWrapper(const Ref<Domain>& domain, const Ref<ScriptObject>& instance) = 0;
};

}  // namespace gh::vm
