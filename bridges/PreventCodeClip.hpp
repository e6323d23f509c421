// PreventCodeClip: the list of instances and library operations that scripts may use although no other
// host code names them. Its method bodies name each one once; nothing in the host makes a
// PreventCodeClip or calls its methods, and `sd` is false, so Start returns at once and the bodies never
// run. Scripts reach the instances through the table of instantiations (platform/vm/Collections.hpp),
// which RegisterPreventCodeClip fills ahead of time.
//
// The element set E, in order: int, long, float, double, object, IntEnum. The value a tuple holds for
// each: 1, 1, 1.0, 1.0, null, IntEnum.A.
//
// Start's steps, were `sd` true: two asynchronous methods (StartAsync, one per action shape) that await
// AsyncFun on a worker task and then a delay of 100 ms, resuming on the caller's context; the audio
// player of the scene object named "" (a NullReferenceError when there is none) set to no clip, playing,
// and playing no clip once; an empty list of (UI page controller, uint) tuples. An error in an
// asynchronous method goes to its builder (lang::AsyncVoidMethodBuilder::SetException).
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/lang/Delegate.hpp"
#include "platform/lang/List.hpp"

namespace gh::bridges {

// An enumeration over a signed 32-bit integer: it stands, as an element type, for every such
// enumeration. Crosses to scripts as its int value.
enum class IntEnum : std::int32_t { A = 0, B = 1 };

}  // namespace gh::bridges

template <>
struct gh::lang::HostTypeName<gh::bridges::IntEnum> {
    static constexpr std::string_view value = "IntEnum";
};

namespace gh::bridges {

class PreventCodeClip final : public lang::Object {
  public:
    static constexpr std::string_view kTypeName = "PreventCodeClip";

    PreventCodeClip() = default;

    // Whether Start runs its steps; false, and nothing sets it.
    bool sd = false;

    // Returns at once while `sd` is false (see the top of this file). Needs the instance to be held by a
    // Ref when `sd` is true.
    void Start();

  private:
    friend struct PreventCodeClipAccess;  // tests read MakeValueTypes
    template <class Action>
    friend class StartAsyncStep;

    // Neither overload stores or calls `onComplete`.
    void StartAsync(lang::Delegate<void()> onComplete);
    void StartAsync(lang::Delegate<void(lang::ObjectRef)> onComplete);
    void OnAsyncComplete1() {}
    void OnAsyncComplete2(lang::ObjectRef) {}
    void AsyncFun() {}
    // Makes and drops the 7 concurrent queues and the 4 concurrent dictionaries.
    void ConcurrentCollections();
    // Pads "X" on the left and "Y" on the right to width 1 with '0', and drops the results.
    void PreventClipString();
    // Makes the 379 objects (MakeValueTypes) and drops them.
    void ValueTypes();
    // A list of 379 new objects, in block order: 30 dictionaries X->Y over the ordered pairs of E, 30
    // from 2-tuples and 120 from 3-tuples to object, 30 sorted dictionaries, 7 hash sets (int, uint,
    // long, float, double, object, IntEnum), 6 lists over E, and the 6, 30 and 120 tuples holding their
    // members' values. Each is made through the table of instantiations.
    static lang::Ref<lang::List<lang::Value>> MakeValueTypes();
};

// Registers into vm::HostReflection::Global(), once per process (later calls return at once), after
// host::RegisterHostTypes(): every instantiation PreventCodeClip names, "PreventCodeClip" (constructor,
// `sd`, `Start`), "Engine.AudioSource" (a component: `clip`, `isPlaying`, `Play`, `Stop`,
// `PlayOneShot`) with its component factory. Raises InvalidOperationError when a name is taken.
void RegisterPreventCodeClip();

}  // namespace gh::bridges
