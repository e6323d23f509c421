// An interpreter domain: one Lua 5.4 state running the script assemblies loaded into it, with the class
// library, the loaded-types table, invocation, instantiation, prewarming, and the domain's registries
// (method redirections, binding groups, adaptors).
//
// Ownership and lifetime: a domain is held by Ref<Domain>. Script objects and delegates over script
// functions hold a reference, so a domain whose last outside holder drops it lives on until they are gone.
// Calls in progress hold no reference (that would cost two atomic operations per call): they count as
// entered, and a release that comes while the domain is entered (the last holder dropping it from inside
// one of its own calls) is deferred to the end of the outermost call, so lua_close never runs under a
// running script frame. Hazard: a host object that the Lua state holds and that itself holds a script
// object (or delegate) of the same domain makes a cycle that keeps the domain alive; Close() breaks it.
//
// Threads: every entry locks the domain's recursive lock (DomainMutex), so one thread runs scripts at a time
// and a delegate invoked on a worker thread waits for the main thread's call to return.
//
// Failures: a script error that no script caught leaves as ScriptError (message, traceback, chunk name);
// a host exception thrown through a script leaves unchanged (same C++ type).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "platform/lang/Bytes.hpp"
#include "platform/lang/Value.hpp"
#include "platform/vm/Adaptor.hpp"
#include "platform/vm/AssemblyImage.hpp"
#include "platform/vm/DelegateRegistry.hpp"
#include "platform/vm/DomainMutex.hpp"
#include "platform/vm/InvocationContext.hpp"
#include "platform/vm/Method.hpp"
#include "platform/vm/Redirection.hpp"
#include "platform/vm/ScriptObject.hpp"
#include "platform/vm/ScriptType.hpp"

namespace gh::vm {

namespace detail {
struct DomainState;
class CallScope;
inline DomainState& StateOf(Domain& d) noexcept;
}  // namespace detail

class Domain final : public lang::Object {
  public:
    // A new domain with the standard Lua libraries and the class library open. `compilationFlags` is kept
    // for the callers that pass it; no flag changes behaviour yet.
    static Ref<Domain> Create(int compilationFlags = 0);
    ~Domain() override;
    Domain(const Domain&) = delete;
    Domain& operator=(const Domain&) = delete;

    // Loads and runs one signed assembly image (AssemblyImage.hpp): verifies it against `key`, then loads
    // its chunk. Content from outside the host comes in only this way. The image is read in place, not
    // copied, and need live only for the call; during verification its bytes are rearranged and put back
    // (VerifyAssemblyImageInPlace), so nothing else may read it meanwhile. `name` becomes the chunk name
    // that tracebacks show. Raises ArgumentNullError for a null array, what VerifyAssemblyImage raises
    // (FormatError, SignatureError; nothing has reached Lua then), and what LoadChunk raises.
    void LoadAssembly(const lang::Bytes& image, std::string_view name, const AssemblyKey& key);
    // Loads and runs a chunk the host itself made (tests, tools, benchmarks), unverified: Lua bytecode or
    // source, or a chunk sequence (Assembly.hpp) whose chunks run in order, each under its own name,
    // read in place for the call. Raises ArgumentNullError for a null array, FormatError for a malformed
    // sequence (before any chunk runs), ScriptError for a chunk that does not load or whose declarations
    // fail (the chunks before it have run), and what a host call inside a chunk raises.
    void LoadChunk(std::span<const std::uint8_t> chunk, std::string_view name);
    void LoadChunk(const lang::Bytes& chunk, std::string_view name);
    // Runs Lua source (text mode only) and returns its first result, converted as "object". For tools,
    // tests and examples. Raises as LoadChunk does.
    lang::Value RunSource(std::string_view source, std::string_view chunkName);

    // --- Types ---
    // The type under `fullName`: a script type, else a registered host class (wrapped and appended to the
    // loaded-types table on first request). Null when neither exists.
    Ref<DomainType> FindType(std::string_view fullName);
    // The domain type of a C++ host class; null when it is not registered.
    Ref<DomainType> FindType(const std::type_info& cppType);
    // The domain type of a native view of this domain; null otherwise.
    Ref<DomainType> FindType(const Ref<NativeType>& view);
    // Script type `fullName`; null when the domain holds none (host types included).
    Ref<ScriptType> FindScriptType(std::string_view fullName);
    // The loaded-types table: script types in declaration order, then host types in resolution order.
    std::size_t LoadedTypeCount() const;
    // Raises IndexOutOfRangeError outside 0..count.
    Ref<DomainType> LoadedTypeAt(std::size_t index) const;
    std::vector<Ref<DomainType>> LoadedTypes() const;
    // The root object type ("object").
    Ref<DomainType> RootType();

    // --- Invocation ---
    // Calls `method` on `instance` (ignored for static methods) with `args`, unchecked. A null handle or a
    // host method runs nothing and yields null.
    lang::Value Invoke(const Ref<Method>& method, const lang::Value& instance,
                       std::span<const lang::Value> args);
    // By names: the type under `typeName`, the method `methodName` with exactly args.size() parameters
    // (bases included). Unknown type or method: runs nothing, yields null. Raises ArgumentError at the first
    // non-null argument that its parameter type does not accept.
    lang::Value Invoke(std::string_view typeName, std::string_view methodName, const lang::Value& instance,
                       std::span<const lang::Value> args);
    // By names, generic: the method must have genericArgs.size() generic parameters.
    lang::Value InvokeGeneric(std::string_view typeName, std::string_view methodName,
                              std::span<const Ref<DomainType>> genericArgs, const lang::Value& instance,
                              std::span<const lang::Value> args);
    // Begins an invocation context. Raises InvalidOperationError for a null handle or a host method.
    InvocationContext BeginInvoke(const Ref<Method>& method);

    // --- Instantiation ---
    // A new object of the script type under exactly `fullName`: its fields at their defaults, then the
    // constructor with args.size() parameters (none declared and no args: nothing runs), then the adaptor's
    // wrapper when the type derives from an adapted host type. Null when the name is no script type.
    // Raises ArgumentError when no constructor takes args.size() arguments.
    Ref<ScriptObject> Instantiate(std::string_view fullName, std::span<const lang::Value> args = {});
    Ref<ScriptObject> Instantiate(const Ref<ScriptType>& type, std::span<const lang::Value> args = {});
    // A new object with its fields at their defaults: no constructor runs and no wrapper is made.
    Ref<ScriptObject> CreateUninitialized(const Ref<ScriptType>& type);

    // Prepares the script type under `fullName` (bases when `recursive`): resolves its declarations ahead
    // of use. Passes over names the domain does not hold and host types. Raises TypeLoadError for a
    // declaration naming a type that cannot be found.
    void Prewarm(std::string_view fullName, bool recursive);
    // Whether the script type under `fullName` has been prepared: a prewarm of it (or, recursive, of a
    // type below it) ran to its end. False for host types, unknown names and types whose prewarm failed.
    // Raises nothing.
    bool IsPrepared(std::string_view fullName);

    // --- Registries ---
    // Keeps `handler` for `method` unless one is registered already or the method is bound (then ignored).
    // Returns whether it was kept. Raises ArgumentNullError for a null method or an empty handler.
    bool RegisterRedirection(const HostMethodInfo* method, Redirection handler);
    // Registers the group's method redirections (first registration wins), its bound methods (each only
    // when no redirection of it is registered yet; see Binding.hpp), its field paths (first registration
    // of a name wins) and, for a value record, its copy and default (a later group of the class replaces
    // them). A group named by a delegate shape registers its invocation (first registration of a shape
    // wins). Raises ArgumentError, registering nothing, for a name that no host class has, for a copy or
    // default given for a class that is no value record, for a bound method, field or property that the
    // class's reflection lacks, for a static field in the handler form, and for an invocation whose group
    // names no delegate shape or holds anything else.
    void RegisterBindingGroup(BindingGroup group);
    // Files `adaptor` under each host type it names. Raises InvalidOperationError when one of them has an
    // adaptor already (nothing is filed then) and ArgumentError when it names none.
    void RegisterAdaptor(const Ref<Adaptor>& adaptor);
    // The adaptor filed under host type `fullName`; null when none is.
    Ref<Adaptor> FindAdaptor(std::string_view fullName) const;

    // The shapes and convertors through which script functions become host delegates. Script functions
    // passed where a delegate type is declared are converted through it; converting one function for one
    // target twice gives equal delegates. Conversion raises InvalidOperationError naming a shape that is
    // not registered.
    DelegateRegistry& Delegates() noexcept { return delegates_; }

    // The debug service is never started by the host; stopping it is always allowed.
    void StopDebugService() noexcept {}

    // Breaks reference cycles through the Lua state: clears the host-side objects of live script objects
    // and drops every host object the state holds (a full collection). Scripts must not run afterwards.
    void Close();

    // Values on the Lua stack; 0 between calls (tests check the balance with it).
    int StackDepth() const;
    // Locks the domain for a sequence of calls made by one thread.
    std::unique_lock<DomainMutex> Lock() { return std::unique_lock(mutex_); }
    // A new reference to this domain. Also valid between a deferred release and the end of the outermost
    // call: the reference then keeps the domain alive again. Raises InvalidOperationError while the domain
    // is being destroyed (script finalizers run then).
    Ref<Domain> Self();

  private:
    Domain();
    friend class ScriptObject;
    friend class detail::CallScope;
    friend detail::DomainState& detail::StateOf(Domain& d) noexcept;
    // The owner-release of every Ref<Domain>: deletes the domain, or defers that while it is entered.
    static void Release(Domain* d);
    mutable DomainMutex mutex_;
    std::unique_ptr<detail::DomainState> state_;
    DelegateRegistry delegates_;
    // Guarded by mutex_.
    int entered_ = 0;              // calls in progress (nesting depth of the thread holding the lock)
    bool releasePending_ = false;  // the last reference went while entered: delete at the outermost exit
    bool dying_ = false;           // the destructor runs: no new references
};

}  // namespace gh::vm
