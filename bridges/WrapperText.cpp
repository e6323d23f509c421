/*
 * Chooses between a script object's own text and its type's full name by finding which method a
 * virtual ToString call would reach, without making that call.
 */
#include "bridges/WrapperText.hpp"

#include <string>

#include "platform/lang/Error.hpp"

namespace gh::bridges {

lang::Text WrapperText(const lang::Ref<vm::Domain>& domain, const lang::Ref<vm::ScriptObject>& instance,
                       std::string_view wrapperName) {
    if (!domain || !instance) {
        throw lang::NullReferenceError("Failed to convert '" + std::string(wrapperName) +
                                       "' to text: it has no script object or no domain.");
    }
    const lang::Ref<vm::Method> root = domain->RootType()->GetMethod("ToString", 0);
    const lang::Ref<vm::Method> resolved = root ? instance->Type()->ResolveVirtual(*root) : nullptr;
    if (!resolved || !resolved->IsHostMethod()) {
        return instance->ToString();
    }
    // Reached only when ToString resolves to host code, which is not run here.
    return lang::Text(instance->Type()->FullName());
}

}  // namespace gh::bridges
