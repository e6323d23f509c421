// A script object: the host-side handle of one instance of a script type (a Lua table whose metatable is
// its class). One table has at most one ScriptObject at a time (the domain caches the handle), so handle
// identity is table identity.
//
// Ownership: the handle keeps its domain alive and its table reachable (a registry reference, released
// when the handle goes). A wrapper (the adaptor's, or one a redirection linked) and its script object die
// together once neither host code nor a script holds either:
// - the Lua state keeps the wrapper alive while the object's table lives (an ephemeron entry, so a table
//   that only its own wrapper reaches is collected with it);
// - the wrapper refers back through a ScriptObjectLink, which keeps nothing alive;
// - host code that gets the wrapper from HostObject() (or as a converted argument) holds the script
//   object, and through it the domain, for as long as it holds that reference.
// A wrapper that host code keeps by another road (the engine holding a component) must keep its script
// object itself, for as long as that road needs it.
#pragma once

#include <memory>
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
    // The type word of script objects in declarations and delegate shapes ("void(script)"): any script
    // instance, or null.
    static constexpr std::string_view kTypeName = "script";

    ~ScriptObject() override;
    ScriptObject(const ScriptObject&) = delete;
    ScriptObject& operator=(const ScriptObject&) = delete;

    const Ref<Domain>& GetDomain() const noexcept { return domain_; }
    const Ref<ScriptType>& Type() const noexcept { return type_; }
    // The adaptor's wrapper (or what a redirection linked); null when none. The reference holds this
    // script object while host code keeps it (see above); it compares equal to the wrapper itself.
    lang::ObjectRef HostObject() const;
    // Links `wrapper` as the host-side object (null unlinks): the Lua state keeps it while this object's
    // table lives. Give the wrapper itself, not a reference that HostObject() gave.
    void SetHostObject(const lang::ObjectRef& wrapper);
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
    friend class ScriptObjectLink;
    friend Ref<ScriptObject> detail::ObjectOfTable(lua_State* L, int idx);
    ScriptObject(Ref<Domain> domain, Ref<ScriptType> type, int ref, const void* table)
        : domain_(std::move(domain)), type_(std::move(type)), ref_(ref), table_(table) {}
    Ref<Domain> domain_;
    Ref<ScriptType> type_;
    int ref_;
    const void* table_;
    // Caches of the wrapper (kept by the Lua state) and of the reference HostObject() gave out.
    mutable std::weak_ptr<lang::Object> hostObject_;
    mutable std::weak_ptr<lang::Object> handedOut_;
};

// The host-side wrapper of a script object made by an adaptor.
class IWrapper {
  public:
    virtual ~IWrapper() = default;
    // The wrapped script object.
    virtual Ref<ScriptObject> ILInstance() const = 0;
};

// How a wrapper refers to its script object without keeping it (or its domain) alive. While the object's
// table lives, Get() gives its handle (a new one when the previous handle has gone); afterwards null.
// Not thread-safe: a wrapper serves one thread at a time.
class ScriptObjectLink {
  public:
    ScriptObjectLink() = default;
    explicit ScriptObjectLink(const Ref<ScriptObject>& object) { Set(object); }
    // The linked script object; null when none is linked or it has gone with its domain.
    Ref<ScriptObject> Get() const;
    // The linked script object while the handle that Get() last gave (or Set() took) lives, without taking
    // a reference: no count changes, so a per-call road can use it. Null otherwise (Get() then finds the
    // object again). The pointer stays valid until code runs that may release that handle.
    ScriptObject* Peek() const noexcept { return handle_.expired() ? nullptr : object_; }
    void Set(const Ref<ScriptObject>& object);
    bool IsSet() const noexcept { return table_ != nullptr; }

  private:
    // The handle and its object side by side: Peek reads both.
    mutable std::weak_ptr<ScriptObject> handle_;
    mutable ScriptObject* object_ = nullptr;
    std::weak_ptr<Domain> domain_;
    const void* table_ = nullptr;
};

}  // namespace gh::vm
