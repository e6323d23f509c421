// The loading road and the forwarding that the starter host and the game host share. A script host is
// an engine component on the entry object: before its first frame it starts Initialize() as a routine on
// itself, which runs the host's own loading routine (InitializeVm) nested, looks up the entry type and
// caches its static methods, and calls the start method; from then on it forwards every frame, focus,
// pause and quit callback and the "OnNativeCall" message to the cached methods. Nothing is caught around
// the forwarded calls: a script error goes back to the engine's dispatch of that callback.
//
// The two hosts differ only in what follows (each value lives in its host's profile or loading routine):
//
//   aspect                 starter host (VmEntryStarter)          game host (VmEntryGame)
//   first loading step     web request for the shipped version    waits one frame
//   shipped version        read into AppGlobal::internalVer       not read; internalVer is compared
//   downloaded version     read into AppGlobal::externalVer       read again into externalVer
//   name, password, salt,  stored DES strings under the key       the GameEntryConfig's four fields,
//   namespace              text; salt KeyDefines::EncryptSalt...  used as they are
//   prewarm                Starter.Downloader, Starter.Task...    <ns>.ZySocket, failure ignored; then
//                          ignored; Starter.ThreadPrewarm{0}      ZySocket.ThreadPrewarm{0}, 0..9 until
//                          0..9 until the first failure           the first failure
//   entry type / start     "Entry" / "Enter"                      "GameEntry" / "Entry"
//   cached methods         seven, with "Dispose"                  six
//   disposal, restart      Dispose; handles "OnStartRestartCall"  none
//   refused image          downloaded copy: the shipped one tried  the load fails (no helper)
//
// A refused image (unsigned, badly signed, shorter than its header: VmInitializer raises FormatError or
// SignatureError before anything reaches the interpreter) gives an error line naming the archive.
//
// The host keeps its last failure for reports, log or no log: the error line that ended loading, the
// error that escaped a loading step, the missing entry type, or the last error a forwarded call raised.
//
// Hazard: a forwarded call may dispose of this host (a hand-over or restart asked for from the script):
// every call keeps local references to the helper and the method it calls.
#pragma once

#include <array>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/VmInitializer.hpp"
#include "host/shared/VmHelper.hpp"
#include "platform/engine/Component.hpp"
#include "platform/engine/MethodTable.hpp"
#include "platform/lang/Coroutine.hpp"

namespace gh::host {

class ScriptHost : public engine::Component {
  public:
    // The start-up routine: InitializeVm nested, then the entry type's methods cached and its start
    // method called. Ends early, calling nothing, when loading left no helper or the type is missing.
    lang::Ref<lang::Coroutine> Initialize();

    // "OnNativeCall" with a text: forwarded to the cached method.
    void OnNativeCall(lang::Text param);

    // Where the host stands: Loading until Initialize ends; Running once the entry methods are cached
    // and the start method is called (or was not found), also when that call raises; Failed when
    // Initialize ended before; Disposed after the starter host's Dispose.
    enum class State { Loading, Failed, Running, Disposed };
    State GetState() const noexcept { return state_; }
    // One entry method: whether the lookup found it and how many calls the host made through it.
    struct EntryMethodActivity {
        std::string_view name;
        bool found = false;
        std::uint64_t calls = 0;
    };
    // The entry methods this host looks up, the start method last (for reports).
    std::vector<EntryMethodActivity> EntryMethods() const;
    // The last failure: its message (empty when none) and, for a script error, its traceback.
    struct Failure {
        std::string message;
        std::string traceback;
    };
    const Failure& LastFailure() const noexcept { return lastFailure_; }

    // What differs between the hosts' entry contracts.
    struct Profile {
        std::string_view entryType;
        std::string_view startMethod;
        bool cachesDispose;
        // Whether a refused downloaded image makes the host try the shipped copy.
        bool retriesShippedCopy;
    };

  protected:
    explicit ScriptHost(const Profile& profile) : profile_(profile) {}

    // The host's own loading routine; on success it leaves the helper in ilHelper.
    virtual lang::Ref<lang::Coroutine> InitializeVm() = 0;

    // The shared loading steps once the versions are known and `fileName` is the archive file name of
    // `assetName` (ArchiveFileName): archive choice, text asset, decipher, initializer, unload, helper.
    // `decipher` turns the asset's bytes into the assembly and is called only when there are bytes; `ns`
    // gives the namespace when the initializer needs it. Returns false after the error line when no
    // archive was opened or its image was refused (and, for the starter, the shipped copy too).
    bool LoadAssembly(const lang::Text& assetName, const lang::Text& fileName, std::int32_t shippedVersion,
                      std::int32_t downloadedVersion,
                      const std::function<lang::Bytes(const lang::Bytes&)>& decipher,
                      const std::function<lang::Text()>& ns);

    // Prewarms `name` recursively through the helper's domain; a failure is caught and ignored.
    void PrewarmIgnoringFailure(const lang::Text& name);
    // Prewarms the names `prefix` + i for i in 0..9, stopping at the first failure.
    void PrewarmNumbered(std::string_view prefix);

    void Start() override;
    void Update() override;
    void LateUpdate() override;
    void OnApplicationFocus(bool hasFocus) override;
    void OnApplicationPause(bool paused) override;
    void OnApplicationQuit() override;

    std::unique_ptr<VmInitializer> vmInitializer;
    lang::Ref<VmHelper> ilHelper;
    VmHelper::MethodRef mUpdate;
    VmHelper::MethodRef mLateUpdate;
    VmHelper::MethodRef mOnApplicationFocus;
    VmHelper::MethodRef mOnApplicationPause;
    VmHelper::MethodRef mOnApplicationQuit;
    VmHelper::MethodRef mDispose;
    VmHelper::MethodRef mOnNativeCall;

    void MarkDisposed() noexcept { state_ = State::Disposed; }
    // Calls the cached "Dispose", when found.
    void ForwardDispose();
    // Clears every cached method, so that no forwarder calls into a released domain.
    void ClearCachedMethods();

  private:
    enum Slot { kUpdate, kLateUpdate, kFocus, kPause, kQuit, kDispose, kNativeCall, kStart, kSlotCount };
    // One entry method of the contract: its slot, its script name, its parameter count and the field
    // that caches it. The start method has no field (it is called once) and takes its name from the
    // profile.
    struct EntryMethod {
        Slot slot;
        std::string_view name;
        int parameterCount;
        VmHelper::MethodRef ScriptHost::*field;
    };
    // The entry methods in lookup order, the start method last.
    static const std::array<EntryMethod, kSlotCount> kEntryMethods;

    void Forward(Slot slot, const VmHelper::MethodRef& method, const lang::Value* arg = nullptr);
    // Keeps `error` as the last failure (the traceback too for a script error). Raises nothing.
    void KeepFailure(const std::exception_ptr& error) noexcept;
    // Writes `line` to the engine's error log and keeps it as the last failure.
    void LogFailure(const std::string& line);
    lang::Ref<lang::Coroutine> Run();

    const Profile& profile_;
    State state_ = State::Loading;
    std::array<bool, kSlotCount> found_{};
    std::array<std::uint64_t, kSlotCount> calls_{};
    Failure lastFailure_;
};

}  // namespace gh::host
