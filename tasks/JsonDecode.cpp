/*
 * Adapts a plain type reference to the shared pointer that the JSON mapper takes.
 */
#include "tasks/JsonDecode.hpp"

#include "platform/json/Json.hpp"
#include "platform/vm/ScriptType.hpp"

namespace gh::tasks {

lang::Value DecodeJson(const lang::Text& json, const vm::DomainType& type) {
    // The type must already be owned by a shared pointer, or shared_from_this throws
    // std::bad_weak_ptr.
    auto ref = std::static_pointer_cast<vm::DomainType>(const_cast<vm::DomainType&>(type).shared_from_this());
    return json::Decode(ref, json.View());
}

}  // namespace gh::tasks
