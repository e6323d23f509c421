#include "host/ScriptHost.hpp"

#include <string>

#include "host/ScriptArchive.hpp"
#include "platform/engine/Log.hpp"
#include "platform/lang/Error.hpp"
#include "platform/vm/Errors.hpp"

namespace gh::host {

void ScriptHost::Start() {
    StartRoutine(Run());
}

// Initialize, with the state kept for reports: however the routine ends (done, failed, stopped), a host
// that did not reach Running or Disposed has failed, with a reason even when no step kept one.
lang::Ref<lang::Coroutine> ScriptHost::Run() {
    struct FailUnlessFinished {
        State& state;
        Failure& failure;
        ~FailUnlessFinished() {
            if (state == State::Loading) {
                state = State::Failed;
                try {
                    if (failure.message.empty()) {
                        failure.message =
                            "Failed to start script host: loading ended before the entry methods were found.";
                    }
                } catch (...) {
                    // Out of memory: the report goes without a reason.
                }
            }
        }
    } guard{state_, lastFailure_};
    co_yield Initialize();
}

const std::array<ScriptHost::EntryMethod, ScriptHost::kSlotCount> ScriptHost::kEntryMethods{{
    {kUpdate, "Update", 0, &ScriptHost::mUpdate},
    {kLateUpdate, "LateUpdate", 0, &ScriptHost::mLateUpdate},
    {kFocus, "OnApplicationFocus", 1, &ScriptHost::mOnApplicationFocus},
    {kPause, "OnApplicationPause", 1, &ScriptHost::mOnApplicationPause},
    {kQuit, "OnApplicationQuit", 0, &ScriptHost::mOnApplicationQuit},
    {kDispose, "Dispose", 0, &ScriptHost::mDispose},
    {kNativeCall, "OnNativeCall", 1, &ScriptHost::mOnNativeCall},
    {kStart, {}, 0, nullptr},
}};

lang::Ref<lang::Coroutine> ScriptHost::Initialize() {
    co_yield InitializeVm();
    if (!ilHelper) {
        co_return;
    }
    auto type = ilHelper->GetIType(lang::Text(profile_.entryType));
    if (!type) {
        LogFailure("Failed to find entry type '" + std::string(profile_.entryType) +
                   "': the assembly does not declare it.");
        co_return;
    }
    for (const EntryMethod& m : kEntryMethods) {
        if (m.field && (m.slot != kDispose || profile_.cachesDispose)) {
            this->*m.field = ilHelper->GetStaticMethod(type, m.name, m.parameterCount, false);
            found_[m.slot] = this->*m.field != nullptr;
        }
    }
    // Running from here on: an error raised by the start method ends this routine, the cached methods
    // stay and go on forwarding. A start method that disposes of the host leaves it Disposed.
    state_ = State::Running;
    const EntryMethod& startMethod = kEntryMethods[kStart];
    if (auto start =
            ilHelper->GetStaticMethod(type, profile_.startMethod, startMethod.parameterCount, false)) {
        found_[kStart] = true;
        Forward(kStart, start);
    }
}

std::vector<ScriptHost::EntryMethodActivity> ScriptHost::EntryMethods() const {
    std::vector<EntryMethodActivity> list;
    for (const EntryMethod& m : kEntryMethods) {
        if (m.slot == kDispose && !profile_.cachesDispose) {
            continue;
        }
        list.push_back({m.field ? m.name : profile_.startMethod, found_[m.slot], calls_[m.slot]});
    }
    return list;
}

void ScriptHost::ClearCachedMethods() {
    for (const EntryMethod& m : kEntryMethods) {
        if (m.field) {
            (this->*m.field).reset();
        }
    }
}

bool ScriptHost::LoadAssembly(const lang::Text& assetName, const lang::Text& fileName,
                              std::int32_t shippedVersion, std::int32_t downloadedVersion,
                              const std::function<lang::Bytes(const lang::Bytes&)>& decipher,
                              const std::function<lang::Text()>& ns) {
    OpenedArchive opened = OpenScriptArchive(fileName, shippedVersion, downloadedVersion);
    for (;;) {
        if (!opened.archive) {
            LogFailure("Failed to open script archive '" + std::string(opened.lastPath.View()) +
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
        std::string refusal;
        try {
            if (!bytes.IsNull()) {
                bytes = decipher(bytes);
            }
            try {
                vmInitializer->Initialize(bytes, lang::Bytes(), ns());
            } catch (const vm::SignatureError& e) {
                refusal = e.what();
            } catch (const lang::FormatError& e) {
                refusal = e.what();
            }
        } catch (...) {
            // Any other error ends the routine; the engine reports it, the host keeps it.
            KeepFailure(std::current_exception());
            throw;
        }
        opened.archive->Unload(true);
        if (refusal.empty()) {
            ilHelper = VmHelper::Ins;
            return true;
        }
        LogFailure("Failed to load script archive '" + std::string(opened.lastPath.View()) + "': " + refusal);
        if (!profile_.retriesShippedCopy || !opened.shippedUntried) {
            return false;
        }
        opened = OpenShippedScriptArchive(fileName);
    }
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
    // The call may dispose of this host: keep what it uses, and the host, alive until it returns.
    const auto self = shared_from_this();
    auto helper = ilHelper;
    auto m = method;
    try {
        if (arg) {
            helper->CallStatic(m, std::span<const lang::Value>(arg, 1));
        } else {
            helper->CallStaticWithoutParams(m);
        }
    } catch (...) {
        KeepFailure(std::current_exception());
        throw;
    }
}

void ScriptHost::KeepFailure(const std::exception_ptr& error) noexcept {
    try {
        try {
            std::rethrow_exception(error);
        } catch (const vm::ScriptError& e) {
            lastFailure_ = {e.what(), e.Traceback()};
        } catch (...) {
            lastFailure_ = {lang::MessageOf(error), {}};
        }
    } catch (...) {
        // Out of memory while copying the texts: the previous failure stays.
    }
}

void ScriptHost::LogFailure(const std::string& line) {
    engine::Log::Error(line);
    lastFailure_ = {line, {}};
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
