/*
 * Forwards host calls on an iterator or an asynchronous state machine to methods of the script
 * object behind the wrapper. The three wrappers differ in when they find the script method: the
 * stepper wrapper at an operation's first call, the state machine wrapper in its constructor, the
 * iterator wrapper through descriptors it shares with its siblings. Each CreateWrapper passes the
 * domain and the script object into a new wrapper, which checks on a forwarded call that its
 * script object is still there. The registration at the end makes adaptors and wrappers known to
 * reflection under the names the adaptors report.
 */
#include "bridges/GameAdapters.hpp"

#include "bridges/WrapperText.hpp"
#include "platform/lang/Error.hpp"

namespace gh::bridges {

namespace {

constexpr const char* kIteratorName = "Collections.IEnumerator";
constexpr const char* kGenericIteratorName = "Collections.IEnumerator<object>";
constexpr const char* kDisposableName = "Lang.IDisposable";
constexpr const char* kStateMachineName = "Tasks.IAsyncStateMachine";

// Builds one message for every broken link: "MoveNext" with "domain" reads "Failed to MoveNext
// through 'GameAdapters.StepperAdapter.Adaptor': it has no domain." It never returns, so callers
// go on using the pointer they tested without an else branch.
[[noreturn]] void ThrowUnlinked(std::string_view wrapper, std::string_view operation, const char* what) {
    throw lang::NullReferenceError("Failed to " + std::string(operation) + " through '" +
                                   std::string(wrapper) + "': it has no " + what + ".");
}

}  // namespace

// --- StepperAdapter ---

StepperAdapter::Adaptor::Adaptor(const lang::Ref<vm::Domain>& domain,
                                 const lang::Ref<vm::ScriptObject>& object)
    : instance(object), appdomain(domain) {}

// Const because Current is const; the lookups it fills are mutable for that reason. A null value
// comes back both for a missing method and for a script that returned null, and only `found` tells
// them apart.
lang::Value StepperAdapter::Adaptor::Forward(Lookup& op, const char* name, const char* explicitName,
                                             bool& found) const {
    // A routine steps through here every frame: after the lookup, the live handle is read without a
    // count of its own. The first call (its lookup may run the collector) and a handle that has gone
    // (found again) hold a counted reference for the call.
    vm::ScriptObject* self = op.got ? instance.Peek() : nullptr;
    // Declared outside the block because `self` points at what it holds; it must live until Invoke
    // returns.
    lang::Ref<vm::ScriptObject> held;
    if (!self) {
        held = instance.Get();
        self = held.get();
    }
    // Tested before the lookup is marked as done, so a call that fails here leaves `got` false and
    // a later call looks the method up afresh.
    if (!self) {
        ThrowUnlinked(kTypeName, name, "script object");
    }
    if (!op.got) {
        op.method = self->Type()->GetMethod(name, 0);
        // MoveNext and Reset pass no second name, so the plain name is their only chance.
        if (!op.method && explicitName) {
            op.method = self->Type()->GetMethod(explicitName, 0);
        }
        // Set even when neither name matched: a missing method is searched for once and then
        // answered from the cache.
        op.got = true;
    }
    // A missing method returns before the domain is tested, so Dispose on a script class without
    // one stays a quiet no-op even after the domain has gone.
    found = op.method != nullptr;
    if (!found) {
        return {};
    }
    if (appdomain.expired()) {
        ThrowUnlinked(kTypeName, name, "domain");
    }
    // The script object holds its domain, which is the wrapper's. The instance goes as a reference
    // without a count: Invoke reads it only to push its table before the script runs, and nothing
    // between Peek and that push can release the handle.
    vm::Domain& domain = *self->GetDomain();
    return domain.Invoke(op.method,
                         lang::Value(lang::Ref<vm::ScriptObject>(lang::Ref<vm::ScriptObject>(), self)), {});
}

lang::Value StepperAdapter::Adaptor::Current() const {
    // Built once, at the first call, and kept for the process, so the pointer handed to Forward
    // stays valid and later calls build no string. Its text is
    // "Collections.IEnumerator.get_Current".
    static const std::string kExplicit = std::string(kIteratorName) + ".get_Current";
    bool found = false;
    return Forward(mCurrentMethod, "get_Current", kExplicit.c_str(), found);
}

void StepperAdapter::Adaptor::Dispose() {
    static const std::string kExplicit = std::string(kDisposableName) + ".Dispose";
    bool found = false;
    Forward(mDisposeMethod, "Dispose", kExplicit.c_str(), found);
}

bool StepperAdapter::Adaptor::MoveNext() {
    bool found = false;
    lang::Value result = Forward(mMoveNextMethod, "MoveNext", nullptr, found);
    // Must come before the null test: a missing method also yields a null value, but means "no
    // more elements" and ends the iteration instead of raising.
    if (!found) {
        return false;
    }
    if (result.IsNull()) {
        throw lang::NullReferenceError("Failed to move next through '" + std::string(kTypeName) +
                                       "': the script's MoveNext returned null.");
    }
    // There is no conversion to a flag: a script that returns the integer 1 gets the cast error,
    // not true.
    if (!result.Is<bool>()) {
        throw lang::InvalidCastError("Failed to move next through '" + std::string(kTypeName) +
                                     "': the script's MoveNext returned a " +
                                     lang::Value::KindName(result.GetKind()) + ", not a bool.");
    }
    return result.Get<bool>();
}

void StepperAdapter::Adaptor::Reset() {
    bool found = false;
    Forward(mResetMethod, "Reset", nullptr, found);
}

// Either reference may be null here, when the domain or the object has gone; both are passed on as
// they are, without the error that the forwarded calls raise.
lang::Text StepperAdapter::Adaptor::ToString() const {
    return WrapperText(appdomain.lock(), instance.Get(), kTypeName);
}

std::vector<std::string> StepperAdapter::BaseTypeNames() const {
    return {kGenericIteratorName, kIteratorName, kDisposableName};
}

lang::ObjectRef StepperAdapter::CreateWrapper(const lang::Ref<vm::Domain>& domain,
                                              const lang::Ref<vm::ScriptObject>& instance) {
    return std::make_shared<Adaptor>(domain, instance);
}

// --- AsyncMachineInheritanceAdaptor ---

AsyncMachineInheritanceAdaptor::AsyncMachineAdaptor::AsyncMachineAdaptor(
    const lang::Ref<vm::Domain>& domain, const lang::Ref<vm::ScriptObject>& object)
    : _appDomain(domain), instance_(object) {
    // Comes first because the lookups below go through the object. The parameterless constructor
    // skips all of this and leaves both method handles empty.
    if (!object) {
        ThrowUnlinked(kTypeName, "create", "script object");
    }
    // The number is the parameter count, so a MoveNext that takes arguments is not picked. A
    // failed lookup is not reported here; it shows when the method is called.
    _mMoveNext = object->Type()->GetMethod("MoveNext", 0);
    _mSetStateMachine = object->Type()->GetMethod("SetStateMachine", 1);
}

// A null `argument` pointer means the method takes none, while a pointer to a null reference still
// pushes one argument. SetStateMachine(null) therefore reaches the script with its single
// parameter set to null.
void AsyncMachineInheritanceAdaptor::AsyncMachineAdaptor::Call(const lang::Ref<vm::Method>& method,
                                                               const lang::ObjectRef* argument) {
    // Both are held with a count for the whole call, so neither can go away while the script
    // method runs.
    lang::Ref<vm::Domain> domain = _appDomain.lock();
    lang::Ref<vm::ScriptObject> self = instance_.Get();
    if (!domain || !self) {
        ThrowUnlinked(kTypeName, "step", domain ? "script object" : "domain");
    }
    vm::InvocationContext context = domain->BeginInvoke(method);  // refuses an empty handle
    // The instance has to be pushed before the argument, as the script method receives it first.
    context.PushObject(self);
    if (argument) {
        context.PushObject(*argument);
    }
    context.Invoke();
}

void AsyncMachineInheritanceAdaptor::AsyncMachineAdaptor::MoveNext() {
    Call(_mMoveNext, nullptr);
}

void AsyncMachineInheritanceAdaptor::AsyncMachineAdaptor::SetStateMachine(
    lang::Ref<lang::IAsyncStateMachine> machine) {
    // Kept in a local because Call takes its address and reads it before returning.
    lang::ObjectRef object = lang::AsObject(machine);
    Call(_mSetStateMachine, &object);
}

lang::Text AsyncMachineInheritanceAdaptor::AsyncMachineAdaptor::ToString() const {
    return WrapperText(_appDomain.lock(), instance_.Get(), kTypeName);
}

std::string AsyncMachineInheritanceAdaptor::BaseTypeName() const {
    return kStateMachineName;
}

lang::ObjectRef AsyncMachineInheritanceAdaptor::CreateWrapper(const lang::Ref<vm::Domain>& domain,
                                                              const lang::Ref<vm::ScriptObject>& instance) {
    return std::make_shared<AsyncMachineAdaptor>(domain, instance);
}

// --- IteratorAdapter ---

namespace {

// Made once per process and shared by every IteratorAdapter.Adapter.
struct IteratorDescriptors {
    vm::MethodDescriptor moveNext{"MoveNext", 0};
    vm::MethodDescriptor current{"get_Current", 0};
    vm::MethodDescriptor reset{"Reset", 0};
};

// Made at the first forwarded call; the language guarantees that concurrent first calls construct
// it once.
IteratorDescriptors& Descriptors() {
    static IteratorDescriptors descriptors;
    return descriptors;
}

// Returns a counted reference on purpose: the temporary lives to the end of the caller's
// expression, which keeps the script object alive while the descriptor invokes it.
lang::Ref<vm::ScriptObject> Required(const vm::ScriptObjectLink& link, const char* operation) {
    lang::Ref<vm::ScriptObject> self = link.Get();
    if (!self) {
        ThrowUnlinked(IteratorAdapter::Adapter::kTypeName, operation, "script object");
    }
    return self;
}

}  // namespace

IteratorAdapter::Adapter::Adapter(const lang::Ref<vm::Domain>& domain,
                                  const lang::Ref<vm::ScriptObject>& object)
    : instance(object), appdomain(domain) {}

bool IteratorAdapter::Adapter::MoveNext() {
    lang::Value result = Descriptors().moveNext.Invoke(Required(instance, "move next"));
    // A null result counts as false here, where the stepper wrapper raises. The null test must
    // stay on the left, since it keeps Get from running on a null value.
    return !result.IsNull() && result.Get<bool>();
}

lang::Value IteratorAdapter::Adapter::Current() const {
    return Descriptors().current.Invoke(Required(instance, "read the current value"));
}

void IteratorAdapter::Adapter::Reset() {
    Descriptors().reset.Invoke(Required(instance, "reset"));
}

lang::Text IteratorAdapter::Adapter::ToString() const {
    return WrapperText(appdomain.lock(), instance.Get(), kTypeName);
}

std::string IteratorAdapter::BaseTypeName() const {
    return kIteratorName;
}

lang::ObjectRef IteratorAdapter::CreateWrapper(const lang::Ref<vm::Domain>& domain,
                                               const lang::Ref<vm::ScriptObject>& instance) {
    return std::make_shared<Adapter>(domain, instance);
}

void RegisterGameAdapters(vm::HostReflection& r) {
    r.Register<StepperAdapter>("GameAdapters.StepperAdapter");
    // Uses the same constant that WrapperTypeName returns, so the registered name and the reported
    // one cannot drift apart. The second argument is the interface the wrapper derives from; the
    // adaptors themselves are registered without one.
    r.Register<StepperAdapter::Adaptor>(std::string(StepperAdapter::Adaptor::kTypeName),
                                        kGenericIteratorName);
    r.Register<AsyncMachineInheritanceAdaptor>("GameAdapters.AsyncMachineInheritanceAdaptor");
    r.Register<AsyncMachineInheritanceAdaptor::AsyncMachineAdaptor>(
        std::string(AsyncMachineInheritanceAdaptor::AsyncMachineAdaptor::kTypeName), kStateMachineName);
    r.Register<IteratorAdapter>("GameAdapters.IteratorAdapter");
    r.Register<IteratorAdapter::Adapter>(std::string(IteratorAdapter::Adapter::kTypeName), kIteratorName);
}

}  // namespace gh::bridges
