// The binding groups, in their fixed order: the own classes' groups, then the platform groups. Each group
// names its members by member pointer (overloads by their exact signature); the domain matches each to its
// reflected member and refuses a group whose member reflection does not have.
#include "bridges/HostBindingRegister.hpp"

#include <string>
#include <utility>
#include <vector>

#include "bridges/CallbackBridge.hpp"
#include "bridges/GameAdapters.hpp"
#include "host/shared/AppDefines.hpp"
#include "host/shared/AppGlobal.hpp"
#include "host/shared/GameEntryConfig.hpp"
#include "host/shared/LifecycleSingleton.hpp"
#include "host/shared/VmHelper.hpp"
#include "platform/engine/SceneObject.hpp"
#include "platform/json/JsonMapper.hpp"
#include "platform/lang/AsyncMethod.hpp"
#include "platform/lang/Error.hpp"
#include "platform/lang/MemoryStream.hpp"
#include "platform/proto/Serializer.hpp"
#include "platform/vm/Binding.hpp"
#include "platform/vm/Collections.hpp"
#include "services/APIHelper.hpp"
#include "services/AppProtoPool.hpp"
#include "services/NativeExtensions.hpp"
#include "services/SensitiveWordsNative.hpp"
#include "services/TemporaryPrefs.hpp"

namespace gh::bridges {

namespace {

using lang::Text;
using vm::BindConstructor;
using vm::BindField;
using vm::BindingGroup;
using vm::BindMethod;
using vm::BindProperty;
using vm::BindStaticField;

// Fills only the member-pointer entries and the fields; handler-form entries stay empty and come
// from GenericGroup. The lists are taken by value and moved, so a caller's temporary list is not
// copied a second time. A group with fields alone passes an empty first list.
BindingGroup Group(std::string typeName, std::vector<vm::MethodBinding> bound,
                   std::vector<vm::FieldBinding> fields = {}) {
    BindingGroup g;
    g.typeName = std::move(typeName);
    g.bound = std::move(bound);
    g.fields = std::move(fields);
    return g;
}

// A group of handler-form entries for the generic methods `names` of `typeName` (their reflected
// invokers); an earlier redirection of one keeps it.
BindingGroup GenericGroup(const std::string& typeName, std::initializer_list<std::string_view> names) {
    // Looks the class up in the global reflection at the moment of the call, so the type has to be
    // registered by then. A type that is not found, or a name without a generic method, adds no
    // entry and raises nothing here.
    BindingGroup g;
    g.typeName = typeName;
    if (const vm::HostClass* cls = vm::HostReflection::Global().Find(typeName)) {
        for (const vm::HostMethodInfo& m : cls->Methods()) {
            for (std::string_view n : names) {
                // Overloads without generic parameters are left out, even under a listed name.
                // Every generic overload of a listed name gets its own entry.
                if (m.name == n && m.genericParameterCount > 0) {
                    // The entry keeps the address of the reflected method, not a copy. The loop
                    // must therefore go on binding `m` by reference; a by-value loop variable
                    // would leave the address dangling.
                    g.methods.emplace_back(&m, vm::ReflectedHandler(m));
                }
            }
        }
    }
    return g;
}

// Building this list has a side effect: the group for the list of stepper wrappers calls
// RegisterListType, whose result also supplies the group's type name, so that name is not spelled
// out by hand. The same group binds two constructors, one without arguments and one taking an
// int32, and passes Count as a property among the fields.
std::vector<BindingGroup> OwnGroups() {
    using services::APIHelper;
    using services::AppProtoPool;
    using services::NativeExtensions;
    using services::SensitiveWordsNative;
    using services::TemporaryPrefs;
    using B = CallbackBridge;
    using S = CallbackBridgeStruct;
    using host::AppDefines;
    using host::AppGlobal;
    using host::GameEntryConfig;
    using host::LifecycleSingleton;
    using host::VmHelper;
    using Adaptors = lang::List<lang::Ref<StepperAdapter::Adaptor>>;

    std::vector<BindingGroup> groups;
    groups.push_back(Group("APIHelper", {BindMethod<&APIHelper::WriteMemoryStream>("WriteMemoryStream"),
                                         BindMethod<&APIHelper::ClearMemoryStream>("ClearMemoryStream"),
                                         BindMethod<&APIHelper::BeginSample>("BeginSample"),
                                         BindMethod<&APIHelper::EndSample>("EndSample")}));
    // Has no methods to bind, hence the empty first list; the static field goes in the second.
    groups.push_back(
        Group("AppDefines", {}, {BindStaticField<&AppDefines::ProtoPoolEnabled>("ProtoPoolEnabled")}));
    groups.push_back(Group("AppGlobal",
                           {BindMethod<&AppGlobal::OnStartRestartCall>("OnStartRestartCall"),
                            BindMethod<&AppGlobal::OnStartNextCall>("OnStartNextCall")},
                           {BindStaticField<&AppGlobal::internalVer>("internalVer"),
                            BindStaticField<&AppGlobal::externalVer>("externalVer")}));
    groups.push_back(Group("AppProtoPool", {BindMethod<&AppProtoPool::Put>("Put")}));
    // Each cast picks one overload by its exact signature, since the bare member name would be
    // ambiguous. Register and Unregister come in three forms each, taking an Action, a TextAction
    // or a RecordAction; Excute has matching forms with no payload, a text or a record. A new
    // overload in the class needs its own entry here to get a direct path.
    groups.push_back(Group(
        "CallbackBridge",
        {BindMethod<static_cast<void (B::*)(const Text&, const B::Action&)>(&B::Register)>("Register"),
         BindMethod<static_cast<void (B::*)(const Text&, const B::TextAction&)>(&B::Register)>("Register"),
         BindMethod<static_cast<void (B::*)(const Text&, const B::RecordAction&)>(&B::Register)>("Register"),
         BindMethod<static_cast<void (B::*)(const Text&, const B::Action&)>(&B::Unregister)>("Unregister"),
         BindMethod<static_cast<void (B::*)(const Text&, const B::TextAction&)>(&B::Unregister)>(
             "Unregister"),
         BindMethod<static_cast<void (B::*)(const Text&, const B::RecordAction&)>(&B::Unregister)>(
             "Unregister"),
         BindMethod<static_cast<void (B::*)(const Text&)>(&B::Excute)>("Excute"),
         BindMethod<static_cast<void (B::*)(const Text&, const Text&)>(&B::Excute)>("Excute"),
         BindMethod<static_cast<void (B::*)(const Text&, const S&)>(&B::Excute)>("Excute")},
        {BindStaticField<&B::Ins>("Ins")}));
    // Built in a named variable because BindValueRecord below works on the group itself, which
    // must be complete before it is moved into the list. Nothing may use `record` after that move.
    BindingGroup record =
        Group(std::string(S::kTypeName), {},
              {BindField<&S::stringValue>("stringValue"), BindField<&S::floatValue>("floatValue")});
    vm::BindValueRecord<S>(record);
    groups.push_back(std::move(record));
    groups.push_back(Group("GameEntryConfig", {BindConstructor<GameEntryConfig>()},
                           {BindField<&GameEntryConfig::name>("name"), BindField<&GameEntryConfig::ns>("ns"),
                            BindField<&GameEntryConfig::decryptionKey>("decryptionKey"),
                            BindField<&GameEntryConfig::decryptionSalt>("decryptionSalt")}));
    // The script-visible name and the C++ name differ here: scripts call GetSubTypes, which runs
    // GetSubTypesList. The string is what has to agree with reflection, so renaming the C++
    // function alone leaves scripts unaffected.
    groups.push_back(Group(
        "VmHelper",
        {BindMethod<&VmHelper::GetSubTypesList>("GetSubTypes"), BindMethod<&VmHelper::Prewarm>("Prewarm")},
        {BindStaticField<&VmHelper::Ins>("Ins")}));
    groups.push_back(Group("LifecycleSingleton", {}, {BindStaticField<&LifecycleSingleton::Ins>("Ins")}));
    groups.push_back(
        Group("NativeExtensions", {BindMethod<&NativeExtensions::CustomStartsWith>("CustomStartsWith")}));
    groups.push_back(
        Group("SensitiveWordsNative",
              {BindConstructor<SensitiveWordsNative>(),
               BindMethod<&SensitiveWordsNative::SetWordsAsync>("SetWordsAsync"),
               BindMethod<&SensitiveWordsNative::ContainsSensitiveWords>("ContainsSensitiveWords")}));
    // The Set overloads are static, so the casts name plain function pointers and not member
    // pointers as for the callback bridge. They differ in the second parameter only: int32, bool
    // or text. The getters have a name each and need no cast.
    groups.push_back(Group(
        "TemporaryPrefs",
        {BindMethod<&TemporaryPrefs::GetBoolean>("GetBoolean"), BindMethod<&TemporaryPrefs::GetInt>("GetInt"),
         BindMethod<&TemporaryPrefs::GetString>("GetString"),
         BindMethod<&TemporaryPrefs::GetObject>("GetObject"),
         BindMethod<static_cast<void (*)(const Text&, std::int32_t)>(&TemporaryPrefs::Set)>("Set"),
         BindMethod<static_cast<void (*)(const Text&, bool)>(&TemporaryPrefs::Set)>("Set"),
         BindMethod<static_cast<void (*)(const Text&, const Text&)>(&TemporaryPrefs::Set)>("Set"),
         BindMethod<&TemporaryPrefs::DeleteKeyObject>("DeleteKeyObject")}));
    // Elements are read and written by index through the host lists' own metatable, with no lookup.
    groups.push_back(
        Group(vm::RegisterListType<lang::Ref<StepperAdapter::Adaptor>>().FullName(),
              {BindConstructor<Adaptors>(), BindConstructor<Adaptors, std::int32_t>(),
               BindMethod<&Adaptors::Add>("Add"), BindMethod<&Adaptors::Clear>("Clear"),
               BindMethod<&Adaptors::Contains>("Contains"), BindMethod<&Adaptors::Remove>("Remove"),
               BindMethod<&Adaptors::RemoveAt>("RemoveAt")},
              {BindProperty<&Adaptors::Count>("Count")}));
    // Covers invoking a delegate that takes one stepper wrapper and returns nothing. It uses the
    // same element type as the list group above, so a change of the wrapper's reference type has
    // to be made in both.
    groups.push_back(vm::BindDelegate<void(lang::Ref<StepperAdapter::Adaptor>)>());
    return groups;
}

// Mixes two kinds of group: ordinary methods are bound by member pointer, while generic ones have
// no single pointer to name and go through their reflected invokers.
std::vector<BindingGroup> PlatformGroups() {
    using proto::Serializer;
    using Builder = lang::AsyncVoidMethodBuilder;
    using MS = lang::MemoryStream;
    using engine::SceneObject;

    std::vector<BindingGroup> groups;
    groups.push_back(Group("ProtoBuf.Serializer", {BindMethod<&Serializer::Serialize>("Serialize"),
                                                   BindMethod<&Serializer::Deserialize>("Deserialize")}));
    // Decode is reached through its generic overloads only, so this group holds handler entries
    // and no member pointers.
    groups.push_back(GenericGroup(json::JsonMapper::kFullName, {"Decode"}));
    // Starts from the generic entries and then has its member-pointer list assigned. The
    // assignment replaces `bound` alone, so the AddComponent and GetComponent handlers stay, and
    // one group for the type carries both kinds.
    BindingGroup scene = GenericGroup("Engine.SceneObject", {"AddComponent", "GetComponent"});
    scene.bound = {BindMethod<&SceneObject::Create>("Create"), BindMethod<&SceneObject::Destroy>("Destroy")};
    groups.push_back(std::move(scene));
    groups.push_back(Group("Tasks.AsyncVoidMethodBuilder",
                           {BindMethod<&Builder::Create>("Create"), BindMethod<&Builder::Start>("Start"),
                            BindMethod<&Builder::AwaitOnCompleted>("AwaitOnCompleted"),
                            BindMethod<&Builder::SetResult>("SetResult")}));
    // Binds the parameterless constructor only; a stream made from other arguments takes the
    // reflection path.
    groups.push_back(Group("IO.MemoryStream", {BindConstructor<MS>(), BindMethod<&MS::ToArray>("ToArray")}));
    return groups;
}

}  // namespace

void HostBindingRegister::Register(const lang::Ref<vm::Domain>& domain) {
    // Tested before any group is built, so a null domain also leaves the list type unregistered.
    // The first argument is the failing condition, which is why it is negated.
    lang::ThrowIfNull(!domain, "domain");
    // Both lists are built, own groups first, before the first registration, so an error while
    // building either leaves the domain untouched. The loop variable is a copy on purpose:
    // elements of a braced list are const, and the groups could not be moved out of them.
    for (std::vector<BindingGroup> groups : {OwnGroups(), PlatformGroups()}) {
        for (BindingGroup& g : groups) {
            // Gives the group away, leaving `g` moved-from. An error raised here ends both loops,
            // so the groups after it, possibly the whole platform list, are not registered.
            domain->RegisterBindingGroup(std::move(g));
        }
    }
}

}  // namespace gh::bridges
