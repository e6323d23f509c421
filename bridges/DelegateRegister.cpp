// The rows are written out one registration per line, in their fixed order; a row never depends on the
// platform, the build or a setting. Each convertor row takes its function from the process-wide table, so
// a registry holds exactly the functions CallbackConvertors() lists.
//
// A converted delegate is one member over `act`: its invocation checks `act` (null, then its shape: a
// pointer comparison first, since the vm hands over the shape registered for the convertor) and passes the
// argument span on untouched, so it adds one indirect call and allocates nothing.
#include "bridges/DelegateRegister.hpp"

#include <array>
#include <initializer_list>
#include <string>
#include <vector>

#include "bridges/GameAdapters.hpp"
#include "platform/engine/Callbacks.hpp"
#include "platform/lang/Callbacks.hpp"
#include "platform/lang/Error.hpp"
#include "platform/packages/Callbacks.hpp"

namespace gh::bridges {

namespace {

using lang::MulticastDelegate;

namespace L = lang::callbacks;
namespace E = engine::callbacks;
namespace U = packages::ui::callbacks;
namespace S = packages::skeletal::callbacks;
namespace T = packages::tween::callbacks;

// Type words and the names of host types the rows name.
constexpr std::string_view kObject = "object";
constexpr std::string_view kBool = "bool";
constexpr std::string_view kInt = "int";
constexpr std::string_view kUInt = "uint";
constexpr std::string_view kULong = "ulong";
constexpr std::string_view kString = "string";
constexpr std::string_view kScript = lang::kScriptObjectTypeName;
constexpr std::string_view kWorkerTask = "Tasks.Task";
// Spelled out instead of taken from CallbackBridgeStruct::kTypeName, so the two strings must
// change together.
constexpr std::string_view kRecord = "CallbackBridgeStruct";
constexpr std::string_view kStepper = StepperAdapter::Adaptor::kTypeName;
// The engine's log kind crosses as its 32-bit value.
constexpr std::string_view kLogKind = kInt;
constexpr std::string_view kEngineOperation = "Engine.AsyncOperation";

[[noreturn]] void ThrowNullAct(std::string_view target) {
    throw lang::NullReferenceError("Failed to invoke '" + std::string(target) +
                                   "': the delegate it wraps is null.");
}

// `got` is the shape of the delegate that was wrapped, `wraps` the one the convertor demands; the
// message prints both.
[[noreturn]] void ThrowOtherShape(std::string_view target, const lang::Shape& got, const lang::Shape& wraps) {
    throw lang::InvalidCastError("Failed to invoke '" + std::string(target) +
                                 "': the delegate it wraps is '" + got.ToString() + "', expected '" +
                                 wraps.ToString() + "'.");
}

// Target is a reference to a callback descriptor, so each descriptor instantiates a function of
// its own. Convertor relies on this: it finds a table row by comparing the function's address.
template <const auto& Target>
MulticastDelegate Convert(const MulticastDelegate& act) {
    // The lambda holds a copy of `act`, so the converted delegate does not depend on the caller's
    // variable staying alive.
    return MulticastDelegate::CreateWithIdentityOf(
        Target.shape(), act, [act](std::span<const lang::Value> args) -> lang::Value {
            // Tested at each invocation, not in the body of Convert, and ahead of the shape check,
            // which dereferences the delegate's shape.
            if (act.IsNull()) {
                ThrowNullAct(Target.name);
            }
            const lang::ShapeRef& wraps = Target.shape();
            // Two separate shape objects can describe the same signature, so differing pointers
            // only lead on to a comparison by value; the error needs both to differ.
            if (act.GetShapeRef() != wraps && !(*act.GetShapeRef() == *wraps)) {
                ThrowOtherShape(Target.name, *act.GetShapeRef(), *wraps);
            }
            return act.Invoke(args);
        });
}

template <const auto& Target>
constexpr CallbackConvertor Row() {
    // Target.shape is stored without being called, so building the row needs no shape object at
    // compile time; the shape is obtained when Convertor calls wraps().
    return {Target.name, Target.shape, &Convert<Target>};
}

// Rows stand in the order in which the two Register halves ask for them. The table and those calls
// must be kept in step: a Convertor call without a row compiles but throws when it runs, while a
// row without a call is listed by CallbackConvertors() and never registered.
constexpr std::array kConvertors{
    Row<L::kAsyncCompletion>(),
    Row<L::kSocketOperationHandler>(),
    Row<L::kTimerElapsedHandler>(),
    Row<L::kThreadStart>(),
    Row<E::kLowMemory>(),
    Row<E::kVideoPlayerEvent>(),
    Row<E::kLogMessage>(),
    Row<E::kAdvertisingIdentifier>(),
    Row<U::kObjectCreated>(),
    Row<U::kEventWithContext>(),
    Row<U::kEventWithoutArguments>(),
    Row<U::kTweenWithoutArguments>(),
    Row<U::kPlayComplete>(),
    Row<U::kListItemRenderer>(),
    Row<U::kListItemProvider>(),
    Row<U::kTransitionHook>(),
    Row<U::kTweenWithTweener>(),
    Row<S::kEventListener>(),
    Row<T::kCallback>(),
    Row<L::kScriptObjectComparison>(),
    Row<U::kShaderLookup>(),
};

// Keeps the order of the names, which is the argument order of the shape; an empty list gives an
// empty vector, as the argument-less functions need.
std::vector<lang::TypeDesc> Types(std::initializer_list<std::string_view> names) {
    std::vector<lang::TypeDesc> types;
    types.reserve(names.size());
    for (std::string_view name : names) {
        types.push_back(lang::TypeDesc::Named(name));
    }
    return types;
}

void Action(vm::DelegateRegistry& r, std::initializer_list<std::string_view> args) {
    r.RegisterMethodDelegate(Types(args));
}

void Function(vm::DelegateRegistry& r, std::initializer_list<std::string_view> args,
              std::string_view result) {
    r.RegisterFunctionDelegate(Types(args), lang::TypeDesc::Named(result));
}

// Looks the row up instead of building the registration from Target directly, so that nothing can
// be registered that the table does not list.
template <const auto& Target>
void Convertor(vm::DelegateRegistry& r) {
    for (const CallbackConvertor& c : kConvertors) {
        if (c.convert == &Convert<Target>) {
            r.RegisterDelegateConvertor(std::string(c.target), c.wraps(), c.convert);
            return;
        }
    }
    throw lang::InvalidOperationError("Failed to register convertor '" + std::string(Target.name) +
                                      "': it is missing from the convertor table.");
}

}  // namespace

std::span<const CallbackConvertor> CallbackConvertors() {
    // The span views a constant array with static storage, so callers may keep it for the life of
    // the program.
    return kConvertors;
}

void DelegateRegister::Register(const lang::Ref<vm::Domain>& domain) {
    if (!domain) {
        throw lang::NullReferenceError("Failed to register the delegate shapes: the domain is null.");
    }
    vm::DelegateRegistry& registry = domain->Delegates();
    // The method half also registers a few function shapes and most of the convertors, so the two
    // halves do not divide strictly by kind.
    RegisterMethodDelegates(registry);
    RegisterFunctionDelegates(registry);
}

void DelegateRegister::RegisterMethodDelegates(vm::DelegateRegistry& r) {
    // No row has an empty argument list, because the argument-less action needs no registration
    // (CallbackBridge.hpp).
    Action(r, {kObject});
    Action(r, {kObject, kObject});
    Action(r, {kObject, kObject, kObject});
    Action(r, {kObject, kObject, kObject, kObject});
    // One, two and three arguments of one type.
    for (std::string_view word : {"int", "uint", "long", "ulong", "float", "double", "char", "string"}) {
        // Eight words with three lengths give 24 shapes; "int", for example, gives (int), (int,
        // int) and (int, int, int). The mixed rows below therefore leave these out, and bool,
        // which is not in the list, has rows of its own.
        Action(r, {word});
        Action(r, {word, word});
        Action(r, {word, word, word});
    }
    Action(r, {kInt, kUInt});
    Action(r, {kInt, kUInt, kUInt});
    // Argument order is part of a shape, so (int, int, uint) here and (int, uint, int) below are
    // separate rows.
    Action(r, {kInt, kInt, kUInt});
    Action(r, {kInt, kUInt, kInt});
    Action(r, {kInt, kULong, kULong});
    Action(r, {kUInt, kULong, kULong});
    Action(r, {kBool});
    Action(r, {kBool, kBool});
    Action(r, {kBool, kInt});
    Action(r, {kBool, "float"});
    Action(r, {kBool, kString});
    Action(r, {lang::AsyncResult::kTypeName});
    Convertor<L::kAsyncCompletion>(r);
    Action(r, {kObject, lang::SocketOperationArgs::kTypeName});
    Convertor<L::kSocketOperationHandler>(r);
    Action(r, {kScript});
    Action(r, {kScript, kScript});
    Action(r, {kScript, kScript, kScript});
    Action(r, {kInt, kScript});
    Action(r, {kScript, kBool});
    Action(r, {kStepper});
    Action(r, {kObject, lang::TimerElapsedArgs::kTypeName});
    Convertor<L::kTimerElapsedHandler>(r);
    Convertor<L::kThreadStart>(r);
    Action(r, {kWorkerTask});
    Action(r, {kString, kBool, kString});
    // The shape of CallbackBridge::RecordAction, "void(CallbackBridgeStruct)".
    Action(r, {kRecord});
    Convertor<E::kLowMemory>(r);
    Action(r, {engine::VideoPlayer::kTypeName});
    Convertor<E::kVideoPlayerEvent>(r);
    // Since kLogKind is the word "int", this row registers (string, string, int).
    Action(r, {kString, kString, kLogKind});
    Convertor<E::kLogMessage>(r);
    Action(r, {kEngineOperation});
    Convertor<E::kAdvertisingIdentifier>(r);
    Action(r, {packages::ui::Texture::kTypeName});
    Action(r, {packages::ui::PackageEntry::kTypeName});
    Action(r, {packages::ui::Widget::kTypeName});
    Convertor<U::kObjectCreated>(r);
    Action(r, {kInt, packages::ui::Widget::kTypeName});
    Action(r, {packages::ui::EventInfo::kTypeName});
    Convertor<U::kEventWithContext>(r);
    Convertor<U::kEventWithoutArguments>(r);
    Convertor<U::kTweenWithoutArguments>(r);
    Convertor<U::kPlayComplete>(r);
    Convertor<U::kListItemRenderer>(r);
    // Registered before the function shape it wraps, which the registry allows.
    Convertor<U::kListItemProvider>(r);
    Function(r, {kInt}, kString);
    Convertor<U::kTransitionHook>(r);
    Action(r, {packages::ui::Tween::kTypeName});
    Convertor<U::kTweenWithTweener>(r);
    // This row and the next are function shapes, bool from an int and int from an object, kept at
    // this place in the fixed order instead of in RegisterFunctionDelegates.
    Function(r, {kInt}, kBool);
    Function(r, {kObject}, kInt);
    Action(r, {kString, packages::skeletal::SkeletonEvent::kTypeName});
    Convertor<S::kEventListener>(r);
    Convertor<T::kCallback>(r);
}

void DelegateRegister::RegisterFunctionDelegates(vm::DelegateRegistry& r) {
    // An empty list with a result describes a function without arguments, here "bool()".
    Function(r, {}, kBool);
    Function(r, {}, kInt);
    Function(r, {}, kUInt);
    Function(r, {}, kString);
    Function(r, {}, kObject);
    Function(r, {}, kWorkerTask);
    Function(r, {kScript, kScript}, kInt);
    Convertor<L::kScriptObjectComparison>(r);
    Function(r, {kString}, engine::Shader::kTypeName);
    Convertor<U::kShaderLookup>(r);
    // A function handing back the argument-less action ("void()").
    Function(r, {kWorkerTask}, lang::Delegate<void()>::GetShape()->ToString());
}

}  // namespace gh::bridges
