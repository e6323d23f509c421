// Registration of the host's classes and the engine's scene types with the process-wide reflection,
// and the component factory table.
//
// The generic component methods are registered as custom methods with one generic parameter: the type
// argument arrives as a domain type, must be a host type, and its class's C++ type selects the factory.
// A script type (or a host class without a factory) is refused with ArgumentError: script components
// belong to a per-domain redirection on these same methods, which runs in place of this invoker.
//
// The factory table only grows; entries live in an unordered_map whose nodes stay put, so the pointers
// that FindComponentFactory returns stay valid while later types are filed.
#include "host/shared/HostTypesRegistration.hpp"

#include <mutex>
#include <string>
#include <typeindex>
#include <unordered_map>

#include "host/shared/APPUtils.hpp"
#include "host/shared/AppDefines.hpp"
#include "host/shared/AppGlobal.hpp"
#include "host/shared/GameEntryConfig.hpp"
#include "host/shared/KeyDefines.hpp"
#include "host/shared/LifecycleSingleton.hpp"
#include "host/shared/RunningEnvironment.hpp"
#include "host/shared/VmHelper.hpp"
#include "pathfinding/scripting/PathfindingRegistration.hpp"
#include "platform/engine/AsyncOperation.hpp"
#include "platform/engine/Routine.hpp"
#include "platform/engine/StandIns.hpp"
#include "platform/engine/YieldInstruction.hpp"
#include "platform/json/JsonMapper.hpp"
#include "platform/lang/Error.hpp"
#include "platform/lang/StandIns.hpp"
#include "platform/packages/StandIns.hpp"
#include "platform/vm/HostReflection.hpp"
#include "platform/vm/ScriptType.hpp"
#include "services/ServicesRegistration.hpp"

namespace gh::host {

namespace {

using engine::Component;
using engine::SceneObject;
using lang::Bytes;
using lang::Ref;
using lang::Text;
using lang::Value;
using vm::DomainType;

// Pairs the factory map with the mutex that both functions using it lock. The key is the C++ type,
// so an entry filed through typeid(T) in RegisterComponentType is found again through the
// CppType() of a script's type argument.
struct FactoryTable {
    std::mutex mutex;
    std::unordered_map<std::type_index, ComponentFactory> byType;
};

// The function-local static is built at the first call, so registrations made while other static
// objects are still being constructed find a ready table. The language guarantees a single
// construction even when threads race here.
FactoryTable& Factories() {
    static FactoryTable* table = new FactoryTable();  // never destroyed: returned pointers stay valid
    return *table;
}

// Resolves the instance of a custom method. A dynamic_cast of null gives null, so a missing
// instance and an object of another class end in the same NullReferenceError. The method name only
// completes the message.
SceneObject& SceneObjectOf(const lang::ObjectRef& self, std::string_view method) {
    auto* object = dynamic_cast<SceneObject*>(self.get());
    if (!object) {
        throw lang::NullReferenceError("Failed to call 'Engine.SceneObject." + std::string(method) +
                                       "': the instance is null or not a scene object.");
    }
    return *object;
}

// The factory for a generic call's type argument; raises ArgumentNullError or ArgumentError.
const ComponentFactory& FactoryFor(std::span<const Ref<DomainType>> genericArgs, std::string_view method) {
    const std::string what = "Engine.SceneObject." + std::string(method);
    // The count is tested before element 0 is read, so an empty span is never indexed. A wrong
    // count and a null type argument raise the same error.
    if (genericArgs.size() != 1 || !genericArgs[0]) {
        throw lang::ArgumentNullError("Failed to call '" + what + "': it takes one component type argument.");
    }
    const DomainType& type = *genericArgs[0];
    const ComponentFactory* factory = nullptr;
    // IsHostType must be true before the static_cast, because a script type is not a vm::HostType.
    // The class may also have no C++ type, which leaves the factory null.
    if (type.IsHostType()) {
        if (const std::type_info* cpp = static_cast<const vm::HostType&>(type).Class().CppType()) {
            factory = FindComponentFactory(*cpp);
        }
    }
    // Three cases meet here: a script type, a host class without a C++ type, and a host class
    // whose C++ type has no entry in the table.
    if (!factory) {
        throw lang::ArgumentError("Failed to call '" + what + "': '" + type.FullName() +
                                  "' is not a host component class with a factory.");
    }
    return *factory;
}

// Serves the three registered SendMessage signatures and tells them apart by the argument count.
// Each of them starts with the string, so args[0] is read without a count test. For example,
// ("Hit", 5, 1) sends "Hit" with 5 and DontRequireReceiver, while ("Hit") alone sends a null value
// with RequireReceiver.
Value SendMessage(const lang::ObjectRef& self, std::span<const Value> args) {
    SceneObject& object = SceneObjectOf(self, "SendMessage");
    const Text name = args[0].Get<Text>();
    if (name.IsNull()) {
        throw lang::ArgumentNullError(
            "Failed to call 'Engine.SceneObject.SendMessage': the method name is null.");
    }
    // A left-out value becomes the null Value, so the receiver side cannot tell it from a null
    // that the script passed.
    const Value arg = args.size() > 1 ? args[1] : Value();
    auto options = engine::SendOptions::RequireReceiver;
    if (args.size() > 2) {
        const std::int64_t o = vm::detail::ToInt64(args[2]);
        // The number is checked while still a 64-bit integer and before anything is sent: 2 or -1
        // raises ArgumentError and no receiver runs.
        if (o != 0 && o != 1) {
            throw lang::ArgumentError("Failed to call 'Engine.SceneObject.SendMessage': options " +
                                      std::to_string(o) + " is neither 0 nor 1.");
        }
        // Maps the number explicitly instead of casting it, so the script-side 0 and 1 do not
        // depend on the values of the C++ enumerators.
        options = o == 0 ? engine::SendOptions::RequireReceiver : engine::SendOptions::DontRequireReceiver;
    }
    object.SendMessage(name.View(), arg, options);
    return {};
}

// Runs before RegisterHostClasses, which names "Engine.Component" as the base of
// LifecycleSingleton. Component and SceneObject get no constructor here: scripts obtain them
// through AddComponent and Create.
void RegisterEngineTypes(vm::HostReflection& r) {
    r.Register<Component>("Engine.Component")
        .Property("sceneObject", &Component::GetSceneObject)
        .Property("enabled", &Component::Enabled, &Component::SetEnabled)
        .Method("Destroy", &Component::Destroy)
        .Method("StartRoutine", &Component::StartRoutine)
        .Method("StopRoutine", &Component::StopRoutine)
        .Method("StopAllRoutines", &Component::StopAllRoutines);
    r.Register<engine::Routine>("Engine.Routine").Property("IsDone", &engine::Routine::IsDone);
    // The two waits have a constructor taking one float, so a script can make them itself. Routine
    // and AsyncOperation are registered without one and can only be received from other calls.
    r.Register<engine::WaitForSeconds>("Engine.WaitForSeconds").Constructor<float>();
    r.Register<engine::WaitForSecondsRealtime>("Engine.WaitForSecondsRealtime").Constructor<float>();
    r.Register<engine::AsyncOperation>("Engine.AsyncOperation")
        .Property("isDone", &engine::AsyncOperation::IsDone)
        .Property("progress", &engine::AsyncOperation::Progress);

    // Adapts SendMessage to the three-parameter callback that Custom takes; the generic arguments
    // are dropped because these signatures have none. One lambda serves all three entries, as
    // SendMessage works out the form from the argument count.
    auto send = [](const lang::ObjectRef& self, std::span<const Value> args,
                   std::span<const Ref<DomainType>>) { return SendMessage(self, args); };
    // The unary plus turns the Find lambda into a plain function pointer for Method. Its Text
    // parameter is held by value, so the view passed on stays valid for the whole lookup.
    r.Register<SceneObject>("Engine.SceneObject")
        .Method("Create", &SceneObject::Create)
        .Method(
            "Find", +[](Text name) { return SceneObject::Find(name.View()); })
        .Property("name", &SceneObject::Name, &SceneObject::SetName)
        .Method("Destroy", &SceneObject::Destroy)
        .Method("DontDestroyOnLoad", &SceneObject::DontDestroyOnLoad)
        .Custom("SendMessage", false, 0, {{"string"}}, {"void"}, send)
        .Custom("SendMessage", false, 0, {{"string"}, {"object"}}, {"void"}, send)
        .Custom("SendMessage", false, 0, {{"string"}, {"object"}, {"int"}}, {"void"}, send)
        .Custom("AddComponent", false, 1, {}, {"Engine.Component"},
                [](const lang::ObjectRef& self, std::span<const Value>, std::span<const Ref<DomainType>> g) {
                    // The instance is resolved before the type argument, so a call with both wrong
                    // reports the instance. The result is declared as Engine.Component because one
                    // signature stands for every T.
                    SceneObject& object = SceneObjectOf(self, "AddComponent");
                    return Value(FactoryFor(g, "AddComponent").add(object));
                })
        .Custom("GetComponent", false, 1, {}, {"Engine.Component"},
                [](const lang::ObjectRef& self, std::span<const Value>, std::span<const Ref<DomainType>> g) {
                    // Lookup needs only const access. A null from the factory's get means that no
                    // live component is a T and is passed on as the result, whereas a type without
                    // a factory raises ArgumentError.
                    const SceneObject& object = SceneObjectOf(self, "GetComponent");
                    return Value(FactoryFor(g, "GetComponent").get(object));
                });
}

// Registers the host's own classes. GameEntryConfig is the only one here given a constructor, so
// scripts can create and fill one; the others are reached through static members or, for
// LifecycleSingleton, also through AddComponent.
void RegisterHostClasses(vm::HostReflection& r) {
    r.Register<KeyDefines>("KeyDefines")
        .StaticField("FILE_VER", &KeyDefines::FILE_VER)
        .StaticField("Starter", &KeyDefines::Starter)
        .StaticField("EncryptPasswordStarter", &KeyDefines::EncryptPasswordStarter)
        .StaticField("EncryptSaltStarter", &KeyDefines::EncryptSaltStarter)
        .StaticField("ABOffset", &KeyDefines::ABOffset)
        .StaticField("AOTCodeVer", &KeyDefines::AOTCodeVer);

    r.Register<AppDefines>("AppDefines")
        .StaticField("ProtoPoolEnabled", &AppDefines::ProtoPoolEnabled)
        .StaticField("DLCDirName", &AppDefines::DLCDirName)
        .Method("GetDLCPath", &AppDefines::GetDLCPath)
        .Method(
            "GetDLCPlatformDirName", +[](std::int32_t platform) {
                // The enumeration crosses as a 32-bit integer. The cast does no range check, so
                // GetDLCPlatformDirName receives whatever number the script passed.
                return AppDefines::GetDLCPlatformDirName(static_cast<engine::RuntimePlatform>(platform));
            });

    r.Register<AppGlobal>("AppGlobal")
        .StaticField("internalVer", &AppGlobal::internalVer)
        .StaticField("externalVer", &AppGlobal::externalVer)
        .Method("OnStartNextCall", &AppGlobal::OnStartNextCall)
        .Method("OnStartRestartCall", &AppGlobal::OnStartRestartCall)
        .Method("Quit", &AppGlobal::Quit);

    // The script-side name GetSubTypes is bound to GetSubTypesList, because scripts receive a host
    // list and not the std::vector that the C++ GetSubTypes overloads return.
    r.Register<VmHelper>("VmHelper")
        .StaticField("Ins", &VmHelper::Ins)
        .Method("FullName", &VmHelper::FullName)
        .Method("GetSubTypes", &VmHelper::GetSubTypesList)
        .Method("Prewarm", &VmHelper::Prewarm);

    r.Register<GameEntryConfig>("GameEntryConfig")
        .Constructor<>()
        .Field("name", &GameEntryConfig::name)
        .Field("ns", &GameEntryConfig::ns)
        .Field("decryptionKey", &GameEntryConfig::decryptionKey)
        .Field("decryptionSalt", &GameEntryConfig::decryptionSalt);

    // ReadVer is overloaded, so its plain address would be ambiguous; each cast picks one
    // overload. Scripts see both under the same name, one taking text and one taking bytes.
    r.Register<APPUtils>("APPUtils")
        .Method("ReadVer", static_cast<std::int32_t (*)(const Text&)>(&APPUtils::ReadVer))
        .Method("ReadVer", static_cast<std::int32_t (*)(const Bytes&)>(&APPUtils::ReadVer))
        .Method("ABExtension", &APPUtils::ABExtension);

    r.Register<RunningEnvironment>("RunningEnvironment")
        .StaticField("isEditor", &RunningEnvironment::isEditor)
        .StaticField("isAndroid", &RunningEnvironment::isAndroid)
        .StaticField("isIOS", &RunningEnvironment::isIOS)
        .StaticField("isDebug", &RunningEnvironment::isDebug)
        .StaticField("logUploadEnabled", &RunningEnvironment::logUploadEnabled)
        .Method("Init", &RunningEnvironment::Init);

    r.Register<LifecycleSingleton>("LifecycleSingleton", "Engine.Component")
        .StaticField("Ins", &LifecycleSingleton::Ins);
    // The reflection entry alone makes the class visible but not addable. Without this line
    // FactoryFor would find no entry, and a script's AddComponent or GetComponent for
    // LifecycleSingleton would raise ArgumentError.
    RegisterComponentType<LifecycleSingleton>();
}

}  // namespace

void RegisterComponentFactory(const std::type_info& type, ComponentFactory factory) {
    FactoryTable& table = Factories();
    std::lock_guard lock(table.mutex);
    // try_emplace leaves an existing entry untouched. Replacing it would change a factory that
    // another thread may be reading through a pointer from FindComponentFactory, outside the lock.
    table.byType.try_emplace(std::type_index(type), factory);
}

// The lock covers the search only, and the caller reads the factory after it is released. That
// works because entries are neither overwritten nor erased; adding removal or replacement would
// break it.
const ComponentFactory* FindComponentFactory(const std::type_info& type) {
    FactoryTable& table = Factories();
    std::lock_guard lock(table.mutex);
    auto it = table.byType.find(std::type_index(type));
    return it == table.byType.end() ? nullptr : &it->second;
}

void RegisterHostTypes() {
    static std::once_flag once;
    // Callers that arrive during the first run wait until it ends, so on return the types are
    // registered. If a step throws, the exception reaches the caller and the flag stays unset, so
    // the next call starts again from the first step.
    std::call_once(once, [] {
        vm::HostReflection& r = vm::HostReflection::Global();
        services::RegisterServicesTypes(r);
        astar::RegisterPathfindingTypes(r);
        RegisterEngineTypes(r);
        RegisterHostClasses(r);
        vm::RegisterCollectionTypes();
        vm::RegisterLanguageTypes(r);
        json::RegisterJsonTypes(r);
        lang::RegisterStandInTypes(r);
        engine::RegisterStandInTypes(r);
        packages::RegisterStandInTypes(r);
    });
}

}  // namespace gh::host
