// The pool's table: a map from full name to object that lives as long as the process.
#include "services/AppProtoPool.hpp"

#include <string>
#include <unordered_map>

#include "platform/lang/Error.hpp"
#include "platform/vm/ScriptObject.hpp"

namespace gh::services {

namespace {

// Built on first use and shared by Put, Get and Clear.
std::unordered_map<std::string, lang::ObjectRef>& Pool() {
    static std::unordered_map<std::string, lang::ObjectRef> pool;
    return pool;
}

}  // namespace

void AppProtoPool::Put(const lang::ObjectRef& obj) {
    if (!obj) {
        throw lang::NullReferenceError("Failed to put into 'AppProtoPool': the object is null.");
    }
    // The pointer form of the cast gives null for other objects, so the error can name the actual
    // type.
    auto* script = dynamic_cast<vm::ScriptObject*>(obj.get());
    if (!script) {
        throw lang::InvalidCastError("Failed to put into 'AppProtoPool': '" + obj->TypeName() +
                                     "' is no script object.");
    }
    // Two objects of one script type share a slot: the later one wins and the pool drops its
    // reference to the earlier.
    Pool()[script->Type()->FullName()] = obj;
}

lang::ObjectRef AppProtoPool::Get(const lang::Text& name) {
    lang::ThrowIfNull(name.IsNull(), "name");
    // A lookup with find adds no entry for an unknown name, as indexing would.
    const auto it = Pool().find(name.Str());
    return it == Pool().end() ? nullptr : it->second;
}

void AppProtoPool::Clear() {
    Pool().clear();
}

}  // namespace gh::services
