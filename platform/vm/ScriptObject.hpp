// A script object: the host-side handle of one instance of a script type (a Lua table whose metatable is
// its class). One table has at most one ScriptObject at a time (the domain caches the handle), so handle
// identity is table identity.
//
// Ownership: the handle keeps its domain alive and its table reachable (a registry reference, released
// when the handle goes). The host-side object slot holds the adaptor's wrapper, strongly; the wrapper holds
// the script object too, so the two live and die together (Domain::Close breaks such cycles).
#pragma once

#include <string_view>

#include "platform/lang/Value.hpp"
#include "platform/vm/ScriptType.hpp"

struct lua_State;

namespace gh::vm {

class ScriptObject;
namespace detail {
Ref<ScriptObject> ObjectOfTable(lua_State* L, int idx);
}

class ScriptObject final : public lang::Object {
  public:
    ~ScriptObject() override;
    ScriptObject(const ScriptObject&) = delete;
    ScriptObject& operator=(const ScriptObject&) = delete;

    const Ref<Domain>& GetDomain() const noexcept { return domain_; }
    const Ref<ScriptType>& Type() const noexcept { return type_; }
    // The adaptor's wrapper (or what a redirection linked); null when none.
    const lang::ObjectRef& HostObject() const noexcept { return hostObject_; }
    void SetHostObject(lang::ObjectRef o) { hostObject_ = std::move(o); }
    // The object itself when it has no host-side object; its host-side object otherwise.
    lang::ObjectRef HostSideOrSelf();

    // Reads or writes a field (any key of the table) by name; raises ArgumentError for a value that the
    // field's declared type does not accept.
    lang::Value GetField(std::string_view name) const;
    void SetField(std::string_view name, const lang::Value& value);

    // The script type's own "ToString" when it has one (declared or inherited from a script base), else the
    // type's full name.
    lang::Text ToString() const override;

    int TableRef() const noexcept { return ref_; }

  private:
    friend class Domain;
    friend Ref<ScriptObject> detail::ObjectOfTable(lua_State* L, int idx);
    ScriptObject(Ref<Domain> domain, Ref<ScriptType> type, int ref, const void* table)
        : domain_(std::move(domain)), type_(std::move(type)), ref_(ref), table_(table) {}
    Ref<Domain> domain_;
    Ref<ScriptType> type_;
    int ref_;
    const void* table_;
    lang::ObjectRef hostObject_;
};

// The host-side wrapper of a script object made by an adaptor.
class IWrapper {
  public:
    virtual ~IWrapper() = default;
    // The wrapped script object.
    virtual Ref<ScriptObject> ILInstance() const = 0;
};

// How a wrapper refers to its script object.
class ScriptObjectLink {
  public:
    ScriptObjectLink() = default;
    explicit ScriptObjectLink(Ref<ScriptObject> object) : object_(std::move(object)) {}
    // The linked script object; null when none is linked.
    Ref<ScriptObject> Get() const { return object_; }
    void Set(Ref<ScriptObject> object) { object_ = std::move(object); }
    bool IsSet() const noexcept { return object_ != nullptr; }

  private:
    Ref<ScriptObject> object_;
};

}  // namespace gh::vm
