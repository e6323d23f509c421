// The host's thin layer over one interpreter domain and one script namespace: type lookup, static-method
// lookup, static, member and generic calls, instantiation, sub-type listing and prewarming. The helper
// made last is the process-wide one, `Ins`.
//
// Name forms: GetIType/GetType with a text and the GetStaticMethod forms that take a type name qualify
// the name with the namespace (FullName); GetSubTypes(name, autoNS) does when autoNS is true; every other
// operation takes a full name as passed.
//
// Cached script method: a Ref<vm::Method> that a host looked up once with GetStaticMethod and calls with
// CallStaticWithoutParams or CallStatic; null when nothing was found (calling null runs nothing). It is
// valid only while its domain lives.
//
// Ownership: the helper holds its domain (the script initializer owns it and drops it after disposing of
// the helper) and its GetAllTypes cache. Failures: nothing is caught except inside GetSubTypes(superType);
// a disposed helper raises NullReferenceError from every operation that reaches the domain. Main thread;
// no locks (Ins is a plain static).
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "platform/lang/Error.hpp"
#include "platform/lang/List.hpp"
#include "platform/lang/Text.hpp"
#include "platform/lang/Value.hpp"
#include "platform/vm/Domain.hpp"

namespace gh::host {

class VmHelper final : public lang::Object {
    struct Passkey {};

  public:
    using DomainTypeRef = lang::Ref<vm::DomainType>;
    using NativeTypeRef = lang::Ref<vm::NativeType>;
    using MethodRef = lang::Ref<vm::Method>;
    // An argument array; std::nullopt is the null array.
    using Args = std::optional<std::span<const lang::Value>>;
    using TypeList = std::vector<DomainTypeRef>;
    using NativeTypeList = std::vector<NativeTypeRef>;

    // The helper made last; cleared by any helper's Dispose. Scripts may read and write it.
    static inline lang::Ref<VmHelper> Ins;

    // Makes a helper over `domain` and namespace `ns` (which may be null) and makes it Ins, whatever Ins
    // held before.
    static lang::Ref<VmHelper> Create(lang::Ref<vm::Domain> domain, lang::Text ns);
    VmHelper(Passkey, lang::Ref<vm::Domain> domain, lang::Text ns);

    // The domain given at creation; null after Dispose. Hosts read it to prewarm directly.
    lang::Ref<vm::Domain> domain;

    // Empties the GetAllTypes list (lists handed out earlier become empty), drops the cache and the
    // domain, resets the namespace to the empty text and clears Ins, whichever helper it names.
    void Dispose();

    // `name` qualified with the namespace: unchanged when the namespace is null or empty, else namespace,
    // ".", name (a null name joins as empty). A qualified name is qualified again.
    lang::Text FullName(const lang::Text& name) const;

    // --- Type lookup ---
    // The domain type under FullName(type); null when the domain knows none.
    DomainTypeRef GetIType(const lang::Text& type);
    // The domain type of a native view, as the domain resolves it.
    DomainTypeRef GetIType(const NativeTypeRef& type);
    // The native view of GetIType(type); null when that is null.
    NativeTypeRef GetType(const lang::Text& type);
    // The short name of `type`'s native view when it is an entry of the loaded-types table (identity);
    // else the empty text.
    lang::Text GetTypeName(const DomainTypeRef& type);
    // GetIType of each element, in order.
    TypeList GetITypes(std::span<const NativeTypeRef> types);
    // The native views of every loaded-types table entry, in table order: built at the first call and
    // the same list object afterwards (a snapshot).
    std::shared_ptr<NativeTypeList> GetAllTypes();

    // --- Method lookup (null when nothing matched; the static-ness is not tested) ---
    // Name `fun`, exactly 0 parameters, inherited included. Raises NullReferenceError for a null type.
    MethodRef GetStaticMethod(const DomainTypeRef& type, std::string_view fun);
    // Name `fun`, exactly `paramcount` parameters, inherited included unless `declaredOnly`.
    MethodRef GetStaticMethod(const DomainTypeRef& type, std::string_view fun, int paramcount,
                              bool declaredOnly);
    // Name, parameter types, generic arguments and return type, as the domain matches them.
    MethodRef GetStaticMethod(const DomainTypeRef& type, std::string_view fun, const TypeList& param,
                              const TypeList& genericArguments, const DomainTypeRef& returnType,
                              bool declaredOnly);
    // The same with a type name: GetIType(type) first; null when that is null.
    MethodRef GetStaticMethod(const lang::Text& type, std::string_view fun);
    MethodRef GetStaticMethod(const lang::Text& type, std::string_view fun, int paramcount,
                              bool declaredOnly);
    MethodRef GetStaticMethod(const lang::Text& type, std::string_view fun, const TypeList& param,
                              const TypeList& genericArguments, const DomainTypeRef& returnType,
                              bool declaredOnly);

    // --- Instantiation ---
    // A new object of the script type under exactly `type`; null when the domain holds none or the entry
    // is a host type. With no (or empty) args the parameterless constructor runs, else the one with as
    // many parameters as args.
    lang::Ref<vm::ScriptObject> Instantiate(const lang::Text& type, Args args = std::nullopt);
    // Raises NullReferenceError for a null type; a host type raises InvalidCastError.
    lang::Ref<vm::ScriptObject> Instantiate(const DomainTypeRef& type);
    // As Instantiate(type, args), then the new object's host-side object as T: the adaptor's wrapper when
    // there is one, else the script object itself. NullReferenceError when the name is not held;
    // InvalidCastError when the object is no T.
    template <class T>
    lang::Ref<T> Instantiate(const lang::Text& type, Args args = std::nullopt) {
        auto object = Instantiate(type, args);
        if (!object) {
            throw lang::NullReferenceError("Failed to instantiate '" + std::string(type.View()) +
                                           "': the domain holds no such script type.");
        }
        return lang::Value(object->HostSideOrSelf()).GetObject<T>();
    }

    // --- Calls (the script method's result, null for none; without an instance the call is static) ---
    // A null args raises NullReferenceError before the domain is touched; empty args mean no arguments.
    // A null handle or a host method's handle runs nothing and yields null.
    // Inline: the hosts call their cached methods through it every frame.
    lang::Value CallStaticWithoutParams(const MethodRef& m) {
        if (!domain) [[unlikely]] {
            ThrowDisposed();
        }
        return domain->Invoke(m, kNoInstance, {});
    }
    lang::Value CallStatic(const MethodRef& m, Args param);
    lang::Value CallMemberFun(const MethodRef& m, const lang::Value& instance, Args param);
    // Exactly CallMemberFun: the handle must already name the generic method's instance.
    lang::Value CallGenericFun(const MethodRef& method, const lang::Value& instance, Args param);
    // By names: an unknown type or method runs nothing and yields null; a non-null argument that its
    // parameter type does not accept raises ArgumentError.
    lang::Value CallStaticWithoutParams(const lang::Text& type, const lang::Text& fun);
    lang::Value CallStatic(const lang::Text& type, const lang::Text& fun, Args param);
    lang::Value CallMemberFun(const lang::Text& type, const lang::Text& method, const lang::Value& instance,
                              Args param);
    lang::Value CallGenericFun(const lang::Text& type, const lang::Text& method,
                               const TypeList& genericArguments, const lang::Value& instance, Args param);

    // --- Sub-type listing (a new list each call; direct base by identity) ---
    // Entries whose direct base is `superType`; an exception ends the listing.
    TypeList GetSubITypes(const DomainTypeRef& superType);
    // GetSubITypes of the table entry under exactly `superClassName`: KeyNotFoundError when the table
    // holds none, ArgumentNullError for a null name (a disposed helper raises NullReferenceError first).
    TypeList GetSubITypes(const lang::Text& superClassName);
    // GetSubITypes of the host class T's domain type.
    template <class T>
    TypeList GetSubITypes() {
        return GetSubITypes(RequireDomain().FindType(typeid(T)));
    }
    // Native views of the entries whose direct base is `superType`, skipping an entry whose examination
    // fails (e.g. an unresolvable base).
    NativeTypeList GetSubTypes(const DomainTypeRef& superType);
    // GetSubTypes of the table entry under FullName(superClassName) (autoNS) or the name as passed.
    NativeTypeList GetSubTypes(const lang::Text& superClassName, bool autoNS);
    // That list as a host list ("Collections.List<object>" of the native views), the form scripts get.
    lang::Ref<lang::List<lang::Value>> GetSubTypesList(const lang::Text& superClassName, bool autoNS);
    // Native views whose own direct base view is `superClassType` (null: those without a base); no guard.
    NativeTypeList GetSubTypes(const NativeTypeRef& superClassType);

    // Prepares the script type under exactly `type` (bases too when `recursive`); does nothing without a
    // domain. Names the domain does not hold, and host types, are passed over.
    void Prewarm(const lang::Text& type, bool recursive);

  private:
    static inline const lang::Value kNoInstance{};
    [[noreturn, gnu::cold]] static void ThrowDisposed();
    vm::Domain& RequireDomain() const;
    DomainTypeRef TableEntry(const lang::Text& fullName);

    std::shared_ptr<NativeTypeList> allTypes;
    lang::Text ns = lang::Text::Empty();
};

}  // namespace gh::host
