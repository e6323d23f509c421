// Domain types: the types an interpreter domain knows, either script types that an assembly declared
// through the class library or host classes that the domain wrapped on first use. Each has one native view
// (NativeType), the run-time type object that stands for it in host reflection.
//
// Ownership: the domain's loaded-types table owns its types; a type owns its methods and its native view.
// Types and their handles are valid only while their domain lives (a handle kept past that raises
// InvalidOperationError when it is used to invoke). Names of base, field and parameter types are resolved
// lazily, at first use or at prewarming; a name the domain cannot find raises TypeLoadError then.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/lang/Object.hpp"
#include "platform/lang/Text.hpp"
#include "platform/lang/Value.hpp"

namespace gh::vm {

using lang::Ref;
class Domain;
class DomainType;
class Method;
class HostClass;
struct HostMethodInfo;
class ScriptType;
namespace detail {
// Builds `t`'s pending declarations into handles (a protected call into the domain's Lua state).
void BuildDeclarations(ScriptType& t);
}  // namespace detail

// The native view of a domain type: names and the direct base type's native view.
class NativeType : public lang::Object {
  public:
    // Its name in the names of instances over it ("Collections.Concurrent.ConcurrentQueue<Lang.Type>").
    // No class is registered under it: where it is declared, a type converts as "object".
    static constexpr std::string_view kTypeName = "Lang.Type";

    const std::string& FullName() const noexcept { return fullName_; }
    const std::string& Name() const noexcept { return name_; }
    const std::string& Namespace() const noexcept { return namespace_; }
    // The native view of the domain type's direct base; null for the root. Raises TypeLoadError when the
    // base cannot be resolved.
    Ref<NativeType> BaseType() const;
    // The domain type this view stands for; null once its domain has gone.
    Ref<DomainType> GetDomainType() const { return type_.lock(); }
    lang::Text ToString() const override { return lang::Text(fullName_); }

  private:
    friend class DomainType;
    std::weak_ptr<DomainType> type_;
    std::string fullName_, name_, namespace_;
};

class DomainType : public lang::Object {
  public:
    const std::string& FullName() const noexcept { return fullName_; }
    const std::string& Name() const noexcept { return name_; }
    const std::string& Namespace() const noexcept { return namespace_; }
    virtual bool IsHostType() const noexcept = 0;
    // Full name of the direct base as declared; empty for the root.
    const std::string& BaseName() const noexcept { return baseName_; }
    // The direct base; null for the root. Raises TypeLoadError when the name cannot be resolved.
    Ref<DomainType> BaseType();
    // Implemented interfaces, by full name, as declared.
    const std::vector<std::string>& InterfaceNames() const noexcept { return interfaces_; }
    // Made on first request and kept.
    Ref<NativeType> NativeView();

    // Declared methods (not inherited), in declaration order.
    virtual const std::vector<Ref<Method>>& DeclaredMethods() = 0;
    // Method `name` with exactly `paramCount` parameters: this type first, then its bases unless
    // `declaredOnly`. Null when none matches. Raises TypeLoadError for an unresolvable base.
    Ref<Method> GetMethod(std::string_view name, int paramCount, bool declaredOnly = false);
    // Method `name` whose parameter types are `params` (identity of domain types), whose generic parameter
    // count is genericArgs.size() (the result is instantiated over them), and whose return type is
    // `returnType` (null: any). Null when none matches.
    Ref<Method> GetMethod(std::string_view name, const std::vector<Ref<DomainType>>& params,
                          const std::vector<Ref<DomainType>>& genericArgs, const Ref<DomainType>& returnType,
                          bool declaredOnly);
    // The most derived method of this type (or its bases) with `m`'s name and parameter count: the
    // override of `m` seen from this type. Null when there is none.
    Ref<Method> ResolveVirtual(const Method& m);
    // This type, one of its bases, or an implemented interface is `other` (by full name).
    bool IsAssignableTo(const DomainType& other);
    // Resolves the base chain, and for script types every field, parameter and result type. Raises
    // TypeLoadError naming the first name it cannot resolve.
    virtual void Prepare(bool recursive);

    // The owning domain; null once it is gone.
    Ref<Domain> GetDomain() const;
    // The owning domain without taking a reference (valid while the type is).
    Domain* DomainPtr() const noexcept { return domainRaw_; }
    // Whether `d` is this type's domain and still alive.
    bool BelongsTo(const Domain& d) const noexcept { return *life_ == &d; }
    lang::Text ToString() const override { return lang::Text(fullName_); }

  protected:
    DomainType(Domain& domain, std::string fullName, std::string baseName,
               std::vector<std::string> interfaces);

    std::shared_ptr<Domain*> life_;  // the domain's life token: null once the domain is gone
    Domain* domainRaw_;              // valid while the domain lives: the domain owns its types

  private:
    std::string fullName_, name_, namespace_, baseName_;
    std::vector<std::string> interfaces_;
    std::weak_ptr<DomainType> base_;
    bool baseResolved_ = false;
    Ref<NativeType> view_;
};

// A host class wrapped by one domain.
class HostType final : public DomainType {
  public:
    HostType(Domain& domain, const HostClass& cls);
    bool IsHostType() const noexcept override { return true; }
    const HostClass& Class() const noexcept { return cls_; }
    const std::vector<Ref<Method>>& DeclaredMethods() override;
    // Handle of one of this class's methods.
    Ref<Method> MethodFor(const HostMethodInfo& info);

  private:
    const HostClass& cls_;
    std::vector<Ref<Method>> methods_;
    bool built_ = false;
};

// The protocol-message form of a field, declared as `proto = { number, protoType [, packed = true]
// [, repeated = true] [, type = fullName] }` in the field's declaration (docs/scripting.md). The class
// library keeps it as written; the serializer checks it when it first uses the type.
struct ScriptMessageField {
    std::int64_t number = 0;
    std::string protoType;  // "int32", "string", "message", ... as declared
    bool repeated = false;  // `repeated = true`, or implied by `packed`
    bool packed = false;
    std::string messageType;  // full name of the nested message type (`type`); empty when not given
};

// A field of a script type: declared type and default value (a Lua value kept in the class table), and
// its protocol-message form when it declares one.
struct ScriptField {
    std::string name;
    std::string type;
    std::optional<ScriptMessageField> message;
};

// A type declared by an assembly through the class library. Declaring a type records it, its methods,
// constructors and fields in Lua only: the ScriptType itself is made when the domain is first asked for it
// (by name, through the loaded-types table, or by a script value that stands for it), and its handles are
// built from the records at the first request for them (method lookup, constructor choice, field list,
// prewarming), both under the domain's lock.
class ScriptType final : public DomainType {
  public:
    // Made by the domain for the class library's declaration `classIndex` (1-based).
    ScriptType(Domain& domain, long long classIndex, std::string fullName, std::string baseName,
               std::vector<std::string> interfaces);
    bool IsHostType() const noexcept override { return false; }
    // Declared methods, constructors and fields. The first request builds the handles; it raises
    // InvalidOperationError when the domain is closed before they were built (out of memory: the Lua
    // error as ScriptError).
    const std::vector<Ref<Method>>& DeclaredMethods() override;
    const std::vector<Ref<Method>>& Constructors();
    const std::vector<ScriptField>& Fields();
    void Prepare(bool recursive) override;
    // Whether Prepare has run to its end for this type (a failed prewarm leaves it false).
    bool IsPrepared() const noexcept { return prepared_.load(std::memory_order_acquire); }
    // The nearest host base (a host type in the base chain); null when the chain holds none.
    Ref<HostType> HostBase();
    // The declaration index: where the class library keeps the class table (declaration order, from 1).
    long long ClassIndex() const noexcept { return classIndex_; }

    // Used by the class library to build the handles. AddMethod replaces a method of the same name and
    // parameter count, AddConstructor one of the same parameter count.
    void AddMethod(Ref<Method> m);
    void AddConstructor(Ref<Method> m);
    void AddField(ScriptField f) { fields_.push_back(std::move(f)); }

  private:
    friend void detail::BuildDeclarations(ScriptType& t);
    void EnsureBuilt() {
        if (!built_.load(std::memory_order_acquire)) {
            detail::BuildDeclarations(*this);
        }
    }
    std::vector<Ref<Method>> methods_;
    std::vector<Ref<Method>> constructors_;
    std::vector<ScriptField> fields_;
    long long classIndex_;
    std::atomic<bool> built_{false};  // the handles exist (set once, under the domain's lock)
    bool building_ = false;           // guarded by the domain's lock
    std::atomic<bool> prepared_{false};
};

}  // namespace gh::vm
