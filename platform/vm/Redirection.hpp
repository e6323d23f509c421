// Method redirections and binding groups: direct call paths for host members that scripts call.
//
// A redirection replaces one host method (generic methods included) for the scripts of one domain. When a
// script calls the method, the domain lays the call's arguments out on an argument stack (the instance
// first for instance methods, then the arguments; an object argument's slot refers to an entry of the
// managed-object list) and runs the handler with the top of that stack. The handler reads its arguments
// from the slots below the top, leaves its result in the first argument's slot and returns the new top
// (the slot above the result, or the first argument's slot for no result). The first registration for a
// method wins; later ones are ignored.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/lang/InlineVector.hpp"
#include "platform/lang/Value.hpp"
#include "platform/vm/HostReflection.hpp"
#include "platform/vm/Method.hpp"

struct lua_State;

namespace gh::lang {
class MulticastDelegate;
}

namespace gh::vm {

// The calling interpreter's argument stack, as a redirection sees it. Lives for one redirected call; the
// call in progress keeps the domain alive. Up to kInlineSlots slots need no allocation.
class Interpreter {
  public:
    explicit Interpreter(Domain& domain) noexcept : domain_(domain) {}
    Domain& GetDomain() const noexcept { return domain_; }

    // The value in `slot` (an object slot reads its managed-list entry); null for an empty slot. Raises
    // IndexOutOfRangeError for a slot outside the stack.
    lang::Value Read(int slot) const;
    // Stores `v` in `slot`, growing the stack when `slot` is its top; objects go to the managed list.
    void Write(int slot, const lang::Value& v);
    // Releases a slot (drops its value or its managed-list entry).
    void Free(int slot);
    // Number of slots in use.
    int Top() const noexcept { return static_cast<int>(slots_.size()); }
    std::vector<lang::ObjectRef>& Managed() noexcept { return managed_; }

  private:
    struct Slot {
        lang::Value value;  // scalars, texts, arrays
        int managed = -1;   // index into managed_ for objects
    };
    static constexpr std::size_t kInlineSlots = 8;

    Domain& domain_;
    lang::InlineVector<Slot, kInlineSlots> slots_;
    std::vector<lang::ObjectRef> managed_;
};

// The handler form: the calling interpreter, the top of its argument stack, its managed-object list, the
// called method (instantiated over the call's generic arguments) and whether the call constructs an object.
// Returns the new top.
using Redirection =
    std::function<int(Interpreter& interpreter, int top, std::vector<lang::ObjectRef>& managed,
                      const Method& method, bool isConstruct)>;

// What a bound method's body gets besides the Lua state: its class, its reflected member and the stack
// index of its first argument (1 for statics and constructors, 2 after an instance). `meta`, when not
// null, is the metatable (as lua_topointer gives it) of the host objects of exactly `cls`: an instance
// with that metatable needs no further check.
struct BoundCall {
    const HostClass* cls;
    const HostMethodInfo* info;
    int first;
    const void* meta = nullptr;
};
// The body of a bound method or constructor (see Binding.hpp): [-0, +(0|1), e] reads the arguments from
// `call.first` up, calls the member and pushes its result; returns the number of results.
using BoundInvoke = int (*)(lua_State* L, const BoundCall& call);

// The body of a bound delegate invocation (see Binding.hpp): [-0, +(0|1), e] reads the arguments from 2 up
// (the delegate is at 1), invokes `d` (not null) and pushes its result; returns the number of results.
using BoundDelegateInvoke = int (*)(lua_State* L, const lang::MulticastDelegate& d);

// A bound method as a group gives it: matched by name, staticness and declared parameter types to the
// reflected member of the group's class (".ctor" for constructors) when the group is registered; the
// result type must match too.
struct MethodBinding {
    std::string name;
    bool isStatic = false;
    std::vector<HostTypeName> parameters;
    HostTypeName result{"void"};
    BoundInvoke invoke = nullptr;
    // The same body as a Lua C function (through the boundary's trampoline) whose upvalue 1 is the light
    // userdata of its BoundCall: the closure of a name with this one overload.
    int (*closure)(lua_State* L) = nullptr;
};

// A bound field as the domain holds it: its class, its reflected member and its name.
struct BoundField {
    const HostClass* cls;
    const HostMemberInfo* info;  // null for a handler-form field that reflection does not know
    std::string_view name;
};

// A reader and writer for one host field or property: the handler form (`read`, `write`, on boxed
// values) or the direct form (`push`, `store`, on the Lua stack; Binding.hpp makes them). The direct form
// needs a reflected field or property of the same name and staticness; the handler form is for instance
// members only.
struct FieldBinding {
    std::string name;
    std::function<lang::Value(const lang::ObjectRef& self)> read;                  // empty: not readable
    std::function<void(const lang::ObjectRef& self, const lang::Value& v)> write;  // empty: not writable
    bool isStatic = false;
    // [-0, +1, e] Pushes the value of `self`'s field (self is null for statics), `selfClass` being the
    // registered class of self's host object (null when unknown); null: not readable.
    void (*push)(lua_State* L, lang::Object* self, const HostClass* selfClass) = nullptr;
    // [-0, +0, e] Stores the value at `idx` into `self`'s field; null: not writable.
    void (*store)(lua_State* L, int idx, lang::Object* self, const BoundField& field) = nullptr;
};

// Direct call paths for one host type's members; bound members skip reflection and overload resolution.
// A group may name a delegate shape instead ("void(int)"); it then holds `invoke` and nothing else.
struct BindingGroup {
    std::string typeName;  // full name of the host class, or a delegate shape
    // Handler-form methods (by their registered member) and their handlers; each goes through the
    // redirection registry, so an earlier redirection of the same method wins.
    std::vector<std::pair<const HostMethodInfo*, Redirection>> methods;
    std::vector<FieldBinding> fields;
    // For value records (HostClassBuilder::ValueRecord): a copy of a boxed record, and a record holding the
    // defaults, which the domain then uses in place of the class's own wherever a record crosses; either
    // may stay empty (the class's own serves). Empty for other classes (Domain::RegisterBindingGroup raises
    // ArgumentError otherwise).
    std::function<lang::Value(const lang::Value&)> copyValue;
    std::function<lang::Value()> defaultValue;
    // Direct-form methods and constructors. A method that an earlier registration redirected keeps its
    // handler (the binding is dropped); a bound method refuses later redirections.
    std::vector<MethodBinding> bound;
    // For a delegate shape: the direct body of invoking a host delegate of that shape from a script
    // (`d(args)`, `d:Invoke(args)`), made for that shape (BindDelegate). The first registration for a shape
    // wins.
    BoundDelegateInvoke invoke = nullptr;
};

}  // namespace gh::vm
