/*
 * Turns script requests into engine actions: hand-over and restart become messages to the scene
 * object "Entry", and quit goes straight to the application. Both messages pass through
 * SendToEntry, which needs LifecycleSingleton::Ins to be set.
 */
#include "host/shared/AppGlobal.hpp"

#include "host/shared/GameEntryConfig.hpp"
#include "host/shared/LifecycleSingleton.hpp"
#include "platform/engine/Application.hpp"
#include "platform/engine/SceneObject.hpp"
#include "platform/lang/Error.hpp"

namespace gh::host {
namespace {

void SendToEntry(const char* message, const lang::Value& arg) {
    if (!LifecycleSingleton::Ins) {
        throw lang::NullReferenceError(std::string("Failed to send '") + message +
                                       "': LifecycleSingleton.Ins is not set.");
    }
    // Comes before the lookup, so the routines are stopped even when no "Entry" object exists and
    // nothing is sent.
    LifecycleSingleton::Ins->StopAllRoutines();
    if (auto entry = engine::SceneObject::Find("Entry")) {
        entry->SendMessage(message, arg, engine::SendOptions::RequireReceiver);
    }
}

}  // namespace

void AppGlobal::OnStartNextCall(const lang::Ref<GameEntryConfig>& config) {
    SendToEntry("OnStartNextCall", lang::Value(config));
}

void AppGlobal::OnStartRestartCall() {
    SendToEntry("OnStartRestartCall", lang::Value());
}

void AppGlobal::Quit() {
    engine::Application::Quit();
}

}  // namespace gh::host
