#include "host/Entry.hpp"

#include "host/shared/LifecycleSingleton.hpp"
#include "host/shared/RunningEnvironment.hpp"
#include "platform/engine/Application.hpp"
#include "platform/engine/SceneObject.hpp"
#include "platform/engine/StartupHook.hpp"

namespace gh::host {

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
    GetSceneObject()->AddComponent<LifecycleSingleton>();
}

}  // namespace gh::host
