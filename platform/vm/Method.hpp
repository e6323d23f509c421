// Method handles: what a method lookup on a domain type returns. A handle names a script method (a Lua
// function declared through the class library) or a host method (a registered member of a host class).
// Handles belong to their domain's types and are valid only while the domain lives.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <span>

#include "platform/lang/Value.hpp"
#include "platform/vm/detail/ValueType.hpp"

namespace gh::vm {

using lang::Ref;
class Domain;
class DomainType;
class ScriptObject;
struct HostMethodInfo;

class Method : public lang::Object {
  public:
    const std::string& Name() const noexcept { return name_; }
    // The type that declares the method (valid while the domain lives).
    DomainType& DeclaringType() const noexcept { return *type_; }
    int ParameterCount() const noexcept { return static_cast<int>(paramTypes_.size()); }
    // Declared parameter types (type words or full names; "object" for untyped parameters).
    const std::vector<std::string>& ParameterTypeNames() const noexcept { return paramTypes_; }
    const std::string& ReturnTypeName() const noexcept { return returnType_; }
    // Resolved parameter and result types; raise TypeLoadError for a name the domain cannot find. A generic
    // parameter resolves to its argument in an instantiated method, else to "object".
    std::vector<Ref<DomainType>> ParameterTypes() const;
    Ref<DomainType> ReturnType() const;
    bool IsStatic() const noexcept { return isStatic_; }
    bool IsConstructor() const noexcept { return name_ == ".ctor"; }
    bool IsHostMethod() const noexcept { return host_ != nullptr; }
    // The registered member behind a host method; null for script methods.
    const HostMethodInfo* HostInfo() const noexcept { return host_; }
    int GenericParameterCount() const noexcept { return static_cast<int>(genericNames_.size()); }
    const std::vector<std::string>& GenericParameterNames() const noexcept { return genericNames_; }
    // Type arguments of an instantiated generic method; empty otherwise.
    const std::vector<Ref<DomainType>>& GenericArguments() const noexcept { return genericArgs_; }
    // This generic method instantiated over `args` (a new handle). Raises ArgumentError when the count
    // differs from the generic parameter count.
    Ref<Method> MakeGeneric(std::vector<Ref<DomainType>> args) const;
    lang::Text ToString() const override;

    // Made by the domain's types only.
    struct Init {
        DomainType* type;
        std::string name;
        std::vector<std::string> paramTypes;
        std::string returnType;
        bool isStatic;
        std::vector<std::string> genericNames;
        int functionRef;  // registry reference of the Lua function (script methods)
        const HostMethodInfo* host;
    };
    explicit Method(Init init);
    Method(const Method&) = delete;  // the descriptors point into this object's own names
    Method& operator=(const Method&) = delete;
    int FunctionRef() const noexcept { return fnRef_; }
    // The declared parameter and result types as conversion descriptors (resolved once, at construction;
    // generic parameters as "object").
    const std::vector<detail::ValueType>& ParameterValueTypes() const noexcept { return paramValueTypes_; }
    detail::ValueType ResultValueType() const noexcept { return result_.type; }
    // What a call of this method converts its result to.
    const detail::CallResult& Result() const noexcept { return result_; }

  private:
    DomainType* type_;
    std::string name_;
    std::vector<std::string> paramTypes_;
    std::string returnType_;
    bool isStatic_;
    std::vector<std::string> genericNames_;
    std::vector<Ref<DomainType>> genericArgs_;
    int fnRef_;
    const HostMethodInfo* host_;
    std::vector<detail::ValueType> paramValueTypes_;
    detail::CallResult result_;
};

// A method found by name and parameter count at its first use, from the script object it is given, and
// kept (with its domain) for later calls. Not thread-safe: one descriptor serves one thread at a time.
class MethodDescriptor {
  public:
    MethodDescriptor(std::string name, int paramCount) : name_(std::move(name)), paramCount_(paramCount) {}
    // Whether the method exists on `self`'s type (looks up on first use). Raises NullReferenceError for a
    // null `self`.
    bool Exists(const Ref<ScriptObject>& self);
    // Invokes the method on `self`; null without running anything when the type has no such method.
    lang::Value Invoke(const Ref<ScriptObject>& self, std::span<const lang::Value> args = {});

  private:
    std::string name_;
    int paramCount_;
    bool looked_ = false;
    Ref<Method> method_;
};

}  // namespace gh::vm
