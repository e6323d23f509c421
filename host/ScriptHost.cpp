#include "host/ScriptHost.hpp"

#include <string>

#include "host/ScriptArchive.hpp"
#include "platform/engine/Log.hpp"

namespace gh::host {

void ScriptHost::Start() {
    StartRoutine(Run());
}

// Initialize, with the state kept for reports: however the routine ends (done, failed, stopped), a host
// that did not reach Running or Disposed has failed.
lang::Ref<lang::Coroutine> ScriptHost::Run() {
    struct FailUnlessFinished {
        State& state;
        ~FailUnlessFinished() {
            if (state == State::Loading) {
                state = State::Failed;
            }
        }
    } guard{state_};
    co_yield Initialize();
}

lang::Ref<lang::Coroutine> ScriptHost::Initialize() {
    co_yield InitializeVm();
    if (!ilHelper) {
        co_return;
    }
    auto type = ilHelper->GetIType(lang::Text(profile_.entryType));
    if (!type) {
        co_return;
    }
    mUpdate = ilHelper->GetStaticMethod(type, "Update", 0, false);
    mLateUpdate = ilHelper->GetStaticMethod(type, "LateUpdate", 0, false);
    mOnApplicationFocus = ilHelper->GetStaticMethod(type, "OnApplicationFocus", 1, false);
    mOnApplicationPause = ilHelper->GetStaticMethod(type, "OnApplicationPause", 1, false);
    mOnApplicationQuit = ilHelper->GetStaticMethod(type, "OnApplicationQuit", 0, false);
    if (profile_.cachesDispose) {
        mDispose = ilHelper->GetStaticMethod(type, "Dispose", 0, false);
    }
    mOnNativeCall = ilHelper->GetStaticMethod(type, "OnNativeCall", 1, false);
    const VmHelper::MethodRef cached[] = {
        mUpdate,  mLateUpdate,  mOnApplicationFocus, mOnApplicationPause, mOnApplicationQuit,
        mDispose, mOnNativeCall};
    for (int slot = kUpdate; slot < kStart; ++slot) {
        found_[slot] = cached[slot] != nullptr;
    }
    if (auto start = ilHelper->GetStaticMethod(type, profile_.startMethod, 0, false)) {
        found_[kStart] = true;
        Forward(kStart, start);
    }
    if (state_ != State::Disposed) {
        state_ = State::Running;
    }
}

std::vector<ScriptHost::EntryMethodActivity> ScriptHost::EntryMethods() const {
    const std::string_view names[kSlotCount] = {
        "Update",  "LateUpdate",   "OnApplicationFocus", "OnApplicationPause", "OnApplicationQuit",
        "Dispose", "OnNativeCall", profile_.startMethod};
    std::vector<EntryMethodActivity> list;
    for (int slot = 0; slot < kSlotCount; ++slot) {
        if (slot == kDispose && !profile_.cachesDispose) {
            continue;
        }
        list.push_back({names[slot], found_[slot], calls_[slot]});
    }
    return list;
}

bool ScriptHost::LoadAssembly(const lang::Text& assetName, std::int32_t shippedVersion,
                              std::int32_t downloadedVersion,
                              const std::function<lang::Bytes(const lang::Bytes&)>& decipher,
                              const std::function<lang::Text()>& ns) {
    const lang::Text fileName = ArchiveFileName(assetName);
    const OpenedArchive opened = OpenScriptArchive(fileName, shippedVersion, downloadedVersion);
    if (!opened.archive) {
        engine::Log::Error("Failed to open script archive '" + std::string(opened.lastPath.View()) +
                           "': no archive was found.");
        return false;
    }
    lang::Bytes bytes;
    if (auto asset = opened.archive->LoadTextAsset(ArchiveTextAssetName(assetName).View())) {
        bytes = asset->SharedBytes();  // read only: deciphering makes the new array
    }
    if (!bytes.IsNull() && bytes.Length() == 0) {
        bytes = lang::Bytes();
    }
    if (!bytes.IsNull()) {
        bytes = decipher(bytes);
    }
    vmInitializer->Initialize(bytes, lang::Bytes(), ns());
    opened.archive->Unload(true);
    ilHelper = VmHelper::Ins;
    return true;
}

void ScriptHost::PrewarmIgnoringFailure(const lang::Text& name) {
    try {
        ilHelper->Prewarm(name, true);
    } catch (...) {
        // A failed prewarm only costs the preparation; loading goes on.
    }
}

void ScriptHost::PrewarmNumbered(std::string_view prefix) {
    for (int i = 0; i < 10; ++i) {
        try {
            ilHelper->Prewarm(lang::Text(std::string(prefix) + std::to_string(i)), true);
        } catch (...) {
            return;
        }
    }
}

void ScriptHost::Forward(Slot slot, const VmHelper::MethodRef& method, const lang::Value* arg) {
    if (!method) {
        return;
    }
    ++calls_[slot];
    // The call may dispose of this host: keep what it uses alive until it returns.
    auto helper = ilHelper;
    auto m = method;
    if (arg) {
        helper->CallStatic(m, std::span<const lang::Value>(arg, 1));
    } else {
        helper->CallStaticWithoutParams(m);
    }
}

void ScriptHost::Update() {
    Forward(kUpdate, mUpdate);
}
void ScriptHost::LateUpdate() {
    Forward(kLateUpdate, mLateUpdate);
}
void ScriptHost::OnApplicationFocus(bool hasFocus) {
    const lang::Value arg(hasFocus);
    Forward(kFocus, mOnApplicationFocus, &arg);
}
void ScriptHost::OnApplicationPause(bool paused) {
    const lang::Value arg(paused);
    Forward(kPause, mOnApplicationPause, &arg);
}
void ScriptHost::OnApplicationQuit() {
    Forward(kQuit, mOnApplicationQuit);
}
void ScriptHost::OnNativeCall(lang::Text param) {
    const lang::Value arg(std::move(param));
    Forward(kNativeCall, mOnNativeCall, &arg);
}
void ScriptHost::ForwardDispose() {
    Forward(kDispose, mDispose);
}

}  // namespace gh::host
