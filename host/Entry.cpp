/*
 * Swaps script hosts on one scene object: a starter first, then either a game host in its place or
 * a fresh starter. Both swaps begin with RemoveStarter, so the old starter is disposed of before
 * its successor is added. The boot hook runs apart from this, through a static object's
 * constructor.
 */
#include "host/Entry.hpp"

#include "host/VmEntryGame.hpp"
#include "host/VmEntryStarter.hpp"
#include "host/shared/LifecycleSingleton.hpp"
#include "host/shared/RunningEnvironment.hpp"
#include "platform/engine/Application.hpp"
#include "platform/engine/SceneObject.hpp"
#include "platform/engine/StartupHook.hpp"

namespace gh::host {

// Stays outside the unnamed namespace because Entry befriends gh::host::EntryBootRegistration,
// which gives it access to the private BeforeSceneLoad.
struct EntryBootRegistration {
    EntryBootRegistration() { engine::StartupHook::Register(&Entry::BeforeSceneLoad); }
};
namespace {
const EntryBootRegistration registerBoot;
}

void Entry::BeforeSceneLoad() {
    RunningEnvironment::Init();
}

void Entry::Awake() {
    engine::Application::SetTargetFrameRate(60);
    GetSceneObject()->DontDestroyOnLoad();
}

void Entry::Start() {
    auto object = GetSceneObject();
    object->AddComponent<LifecycleSingleton>();
    object->AddComponent<VmEntryStarter>();
}

void Entry::OnStartNextCall(lang::Value data) {
    lang::Ref<GameEntryConfig> config;
    if (data.Is<lang::ObjectRef>()) {
        // The cast gives null for another object type, and the game host is then still added, with
        // a null configuration.
        config = std::dynamic_pointer_cast<GameEntryConfig>(data.Get<lang::ObjectRef>());
    }
    EntryGame(config);
}

void Entry::RemoveStarter() {
    if (auto starter = GetSceneObject()->GetComponent<VmEntryStarter>()) {
        starter->Dispose();
        starter->Destroy();
    }
}

void Entry::EntryGame(const lang::Ref<GameEntryConfig>& config) {
    RemoveStarter();
    auto game = GetSceneObject()->AddComponent<VmEntryGame>();
    game->entryConfig = config;
}

void Entry::OnStartRestartCall() {
    StartRoutine(ReStart());
}

lang::Ref<lang::Coroutine> Entry::ReStart() {
    RemoveStarter();
    co_yield lang::Value();
    co_yield lang::Value();
    GetSceneObject()->AddComponent<VmEntryStarter>();
}

}  // namespace gh::host
