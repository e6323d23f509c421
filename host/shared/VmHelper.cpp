/*
 * Forwards type lookup, method lookup, calls and instantiation to one interpreter domain, after
 * checking that the domain is still held. A lookup turns a name into a domain type and then into a
 * method handle, which the handle-based calls pass to the domain's Invoke; the name-based calls
 * leave that resolution to the domain. The listing functions walk the domain's loaded-types table
 * and compare entries by identity. Create has to run before anything goes through Ins, and after
 * Dispose the operations that need the domain raise NullReferenceError.
 */
#include "host/shared/VmHelper.hpp"

#include <string>

namespace gh::host {
namespace {

// The instance of static calls: one null value, not a temporary per call.

// An empty array means no arguments, exactly as a call without parameters.
std::span<const lang::Value> ArgsOf(const VmHelper::Args& param, const char* operation) {
    // A null array and an empty one differ: std::nullopt raises, an empty span passes through.
    // Callers run this before RequireDomain, so a null array on a disposed helper is reported as
    // the array error. The operation text completes the message, as in "Failed to call static
    // method: the argument array is null."
    if (!param) {
        throw lang::NullReferenceError(std::string("Failed to ") + operation +
                                       ": the argument array is null.");
    }
    return *param;
}

// The view borrows the text's storage. Passing the temporary from FullName works because it lives
// until the end of the full expression that uses the view; storing the view in a variable would
// leave it dangling.
std::string_view NameOf(const lang::Text& t) {
    return t.View();
}

}  // namespace

lang::Ref<VmHelper> VmHelper::Create(lang::Ref<vm::Domain> domain, lang::Text ns) {
    // make_shared needs a public constructor, and the private Passkey type directs creation
    // through this function. Assigning Ins does not dispose of the helper it held before, which
    // lives on while others refer to it.
    auto helper = std::make_shared<VmHelper>(Passkey{}, std::move(domain), std::move(ns));
    Ins = helper;
    return helper;
}

VmHelper::VmHelper(Passkey, lang::Ref<vm::Domain> d, lang::Text n) : domain(std::move(d)), ns(std::move(n)) {}

void VmHelper::Dispose() {
    // The list is emptied before the reference is dropped because callers of GetAllTypes share
    // this same vector; a reset alone would leave native views in their hands. The pointer is null
    // when GetAllTypes never ran.
    if (allTypes) {
        allTypes->clear();
    }
    allTypes.reset();
    domain.reset();
    ns = lang::Text::Empty();
    // Stays last: Ins may hold the final reference to this helper, and then the reset destroys it,
    // so no member may be touched afterwards.
    Ins.reset();
}

// Kept out of line and marked cold so that the inline CallStaticWithoutParams, called every frame,
// carries just a test and a call.
void VmHelper::ThrowDisposed() {
    throw lang::NullReferenceError("Failed to reach the interpreter domain: the script helper is disposed.");
}

vm::Domain& VmHelper::RequireDomain() const {
    if (!domain) {
        ThrowDisposed();
    }
    return *domain;
}

// With the namespace "Game", "Door" becomes "Game.Door", and "Game.Door" becomes "Game.Game.Door",
// so a name must be qualified only once. Without a namespace the name is returned as it is, and a
// null name stays null.
lang::Text VmHelper::FullName(const lang::Text& name) const {
    if (ns.IsNullOrEmpty()) {
        return name;
    }
    std::string full(ns.View());
    full += '.';
    full += name.View();
    return lang::Text(std::move(full));
}

VmHelper::DomainTypeRef VmHelper::GetIType(const lang::Text& type) {
    return RequireDomain().FindType(NameOf(FullName(type)));
}

VmHelper::DomainTypeRef VmHelper::GetIType(const NativeTypeRef& type) {
    return RequireDomain().FindType(type);
}

VmHelper::NativeTypeRef VmHelper::GetType(const lang::Text& type) {
    auto t = GetIType(type);
    return t ? t->NativeView() : nullptr;
}

lang::Text VmHelper::GetTypeName(const DomainTypeRef& type) {
    // Compares handles, not names, so a type of the same name from another domain gives the empty
    // text.
    for (const auto& entry : RequireDomain().LoadedTypes()) {
        if (entry == type) {
            return lang::Text(entry->NativeView()->Name());
        }
    }
    return lang::Text::Empty();
}

VmHelper::TypeList VmHelper::GetITypes(std::span<const NativeTypeRef> types) {
    TypeList list;
    list.reserve(types.size());
    for (const auto& t : types) {
        // A null from GetIType is kept as an element, so result i belongs to types[i].
        list.push_back(GetIType(t));
    }
    return list;
}

std::shared_ptr<VmHelper::NativeTypeList> VmHelper::GetAllTypes() {
    if (allTypes) {
        return allTypes;
    }
    // The domain is fetched before the cache is assigned, so a disposed helper raises here without
    // leaving an empty list behind as the cache. Types loaded after the list is built do not
    // appear in it.
    vm::Domain& d = RequireDomain();
    allTypes = std::make_shared<NativeTypeList>();
    allTypes->reserve(d.LoadedTypeCount());
    for (const auto& entry : d.LoadedTypes()) {
        allTypes->push_back(entry->NativeView());
    }
    return allTypes;
}

VmHelper::MethodRef VmHelper::GetStaticMethod(const DomainTypeRef& type, std::string_view fun) {
    return GetStaticMethod(type, fun, 0, false);
}

VmHelper::MethodRef VmHelper::GetStaticMethod(const DomainTypeRef& type, std::string_view fun, int paramcount,
                                              bool declaredOnly) {
    // Tested here because the type is dereferenced below. The forms taking a type name return null
    // for an unknown type before they get this far, so only callers passing a handle see this
    // error.
    if (!type) {
        throw lang::NullReferenceError("Failed to look up method '" + std::string(fun) +
                                       "': the type is null.");
    }
    return type->GetMethod(fun, paramcount, declaredOnly);
}

VmHelper::MethodRef VmHelper::GetStaticMethod(const DomainTypeRef& type, std::string_view fun,
                                              const TypeList& param, const TypeList& genericArguments,
                                              const DomainTypeRef& returnType, bool declaredOnly) {
    if (!type) {
        throw lang::NullReferenceError("Failed to look up method '" + std::string(fun) +
                                       "': the type is null.");
    }
    return type->GetMethod(fun, param, genericArguments, returnType, declaredOnly);
}

VmHelper::MethodRef VmHelper::GetStaticMethod(const lang::Text& type, std::string_view fun) {
    auto t = GetIType(type);
    // An unknown type name gives a null method, not an error, and calling that null handle runs
    // nothing.
    return t ? GetStaticMethod(t, fun) : nullptr;
}

VmHelper::MethodRef VmHelper::GetStaticMethod(const lang::Text& type, std::string_view fun, int paramcount,
                                              bool declaredOnly) {
    auto t = GetIType(type);
    return t ? GetStaticMethod(t, fun, paramcount, declaredOnly) : nullptr;
}

VmHelper::MethodRef VmHelper::GetStaticMethod(const lang::Text& type, std::string_view fun,
                                              const TypeList& param, const TypeList& genericArguments,
                                              const DomainTypeRef& returnType, bool declaredOnly) {
    auto t = GetIType(type);
    return t ? GetStaticMethod(t, fun, param, genericArguments, returnType, declaredOnly) : nullptr;
}

lang::Ref<vm::ScriptObject> VmHelper::Instantiate(const lang::Text& type, Args args) {
    vm::Domain& d = RequireDomain();
    // The name is not qualified here, unlike in GetIType: with the namespace "Game" the caller
    // must pass "Game.Door".
    auto scriptType = d.FindScriptType(NameOf(type));
    if (!scriptType) {
        return nullptr;
    }
    // Unlike the call functions, a null argument array is accepted here and becomes an empty span,
    // which selects the parameterless constructor.
    return d.Instantiate(scriptType, args.value_or(std::span<const lang::Value>{}));
}

lang::Ref<vm::ScriptObject> VmHelper::Instantiate(const DomainTypeRef& type) {
    // The null test comes before the cast because casting null also gives null, and the message
    // below would then dereference it.
    if (!type) {
        throw lang::NullReferenceError("Failed to instantiate: the type is null.");
    }
    auto scriptType = std::dynamic_pointer_cast<vm::ScriptType>(type);
    if (!scriptType) {
        throw lang::InvalidCastError("Failed to instantiate '" + type->FullName() + "': it is a host type.");
    }
    return RequireDomain().Instantiate(scriptType);
}

lang::Value VmHelper::CallStatic(const MethodRef& m, Args param) {
    auto args = ArgsOf(param, "call static method");
    return RequireDomain().Invoke(m, kNoInstance, args);
}

lang::Value VmHelper::CallMemberFun(const MethodRef& m, const lang::Value& instance, Args param) {
    auto args = ArgsOf(param, "call member method");
    return RequireDomain().Invoke(m, instance, args);
}

lang::Value VmHelper::CallGenericFun(const MethodRef& method, const lang::Value& instance, Args param) {
    return CallMemberFun(method, instance, param);
}

lang::Value VmHelper::CallStaticWithoutParams(const lang::Text& type, const lang::Text& fun) {
    // The first empty braces mean no instance, which makes the call static, and the second mean no
    // arguments. Both names go to the domain unqualified.
    return RequireDomain().Invoke(NameOf(type), NameOf(fun), {}, {});
}

lang::Value VmHelper::CallStatic(const lang::Text& type, const lang::Text& fun, Args param) {
    auto args = ArgsOf(param, "call static method");
    return RequireDomain().Invoke(NameOf(type), NameOf(fun), {}, args);
}

lang::Value VmHelper::CallMemberFun(const lang::Text& type, const lang::Text& method,
                                    const lang::Value& instance, Args param) {
    auto args = ArgsOf(param, "call member method");
    return RequireDomain().Invoke(NameOf(type), NameOf(method), instance, args);
}

lang::Value VmHelper::CallGenericFun(const lang::Text& type, const lang::Text& method,
                                     const TypeList& genericArguments, const lang::Value& instance,
                                     Args param) {
    auto args = ArgsOf(param, "call generic method");
    return RequireDomain().InvokeGeneric(NameOf(type), NameOf(method), genericArguments, instance, args);
}

// A disposed helper raises NullReferenceError before the name is examined.
VmHelper::DomainTypeRef VmHelper::TableEntry(const lang::Text& fullName) {
    vm::Domain& d = RequireDomain();
    lang::ThrowIfNull(fullName.IsNull(), "superClassName");
    // A linear search with an exact comparison of full names; the first match is returned.
    for (const auto& entry : d.LoadedTypes()) {
        if (entry->FullName() == fullName.View()) {
            return entry;
        }
    }
    throw lang::KeyNotFoundError("Failed to find type '" + fullName.Str() +
                                 "': the loaded-types table holds no such entry.");
}

VmHelper::TypeList VmHelper::GetSubITypes(const DomainTypeRef& superType) {
    TypeList list;
    for (const auto& entry : RequireDomain().LoadedTypes()) {
        // A null superType matches nothing; without that test it would match entries that have no
        // base. Only direct children count: if C derives from B and B from A, asking for A lists B
        // but not C.
        if (superType && entry->BaseType() == superType) {
            list.push_back(entry);
        }
    }
    return list;
}

VmHelper::TypeList VmHelper::GetSubITypes(const lang::Text& superClassName) {
    return GetSubITypes(TableEntry(superClassName));
}

VmHelper::NativeTypeList VmHelper::GetSubTypes(const DomainTypeRef& superType) {
    NativeTypeList list;
    for (const auto& entry : RequireDomain().LoadedTypes()) {
        // The try sits inside the loop so that a failing entry costs only itself. RequireDomain is
        // evaluated outside it, so a disposed helper still raises.
        try {
            if (superType && entry->BaseType() == superType) {
                list.push_back(entry->NativeView());
            }
        } catch (...) {
            // An entry whose base cannot be resolved is skipped.
        }
    }
    return list;
}

VmHelper::NativeTypeList VmHelper::GetSubTypes(const lang::Text& superClassName, bool autoNS) {
    return GetSubTypes(TableEntry(autoNS ? FullName(superClassName) : superClassName));
}

lang::Ref<lang::List<lang::Value>> VmHelper::GetSubTypesList(const lang::Text& superClassName, bool autoNS) {
    NativeTypeList types = GetSubTypes(superClassName, autoNS);
    // The iterator pair wraps each native view in a Value, since the list that scripts receive
    // holds values and not typed references.
    return std::make_shared<lang::List<lang::Value>>(std::vector<lang::Value>(types.begin(), types.end()));
}

VmHelper::NativeTypeList VmHelper::GetSubTypes(const NativeTypeRef& superClassType) {
    NativeTypeList list;
    for (const auto& entry : RequireDomain().LoadedTypes()) {
        auto view = entry->NativeView();
        // Compares native views, not domain types, so the argument is matched without resolving it
        // in the domain first.
        if (view->BaseType() == superClassType) {
            list.push_back(view);
        }
    }
    return list;
}

void VmHelper::Prewarm(const lang::Text& type, bool recursive) {
    // Tests the domain directly instead of calling RequireDomain, so prewarming on a disposed
    // helper returns quietly.
    if (domain) {
        domain->Prewarm(NameOf(type), recursive);
    }
}

}  // namespace gh::host
