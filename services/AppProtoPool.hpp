// The process-wide pool of protocol message objects: one script object per script type full name, which
// the serializer's create hook hands out (bridges/ProtobufRegister) while AppDefines::ProtoPoolEnabled is
// on, so that reading a message of a pooled type fills the pooled object.
//
// Ownership: the pool keeps its objects, and through them their domains, until an entry is replaced or
// the pool is cleared; the host never clears it, so an object of the starter's domain outlives the
// hand-over and a restart and is still handed out for its name. Keys are compared ordinal, case-sensitive.
// Threads: no locks; scripts and the create hook use the pool from one thread at a time.
#pragma once

#include "platform/lang/Object.hpp"
#include "platform/lang/Text.hpp"

namespace gh::services {

class AppProtoPool : public lang::Object {
  public:
    AppProtoPool() = default;

    // Stores `obj` under its script type's full name, replacing any earlier object there. Raises
    // NullReferenceError for null and InvalidCastError for an object that is no script object; the pool
    // is unchanged then.
    static void Put(const lang::ObjectRef& obj);
    // The object stored under exactly `name`, or null; the entry stays. Raises ArgumentNullError for a
    // null name.
    static lang::ObjectRef Get(const lang::Text& name);
    // Removes every entry. No host code calls it; scripts reach it through reflection only.
    static void Clear();
};

}  // namespace gh::services
