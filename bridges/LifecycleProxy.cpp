/*
 * Passes engine callbacks and named messages on to delegates stored in the component's fields.
 * Most go straight through one helper that skips an unset field, while the three per-frame
 * callbacks go through another that also enforces a least gap. The constructor takes the component
 * out of the per-frame passes, and assigning a switch puts it in or out again, so a throttled
 * callback needs both its switch on and its field set. The registration function at the end
 * publishes fields and switches by name and makes the type one that scripts can add.
 */
#include "bridges/LifecycleProxy.hpp"

#include <cmath>

#include "host/shared/HostTypesRegistration.hpp"
#include "platform/engine/Time.hpp"
#include "platform/vm/HostReflection.hpp"

namespace gh::bridges {

namespace {

// Reads the field once and calls it when set (invoking holds the list it read, so a callback that replaces
// the field does not cut its own call short).
template <class D, class... A>
void CallIfSet(const D& callback, A... args) {
    // An unset field is the normal case, so it is skipped without an error.
    if (!callback.IsNull()) {
        callback.Invoke(args...);
    }
}

// The throttled callbacks' rule: on, set, and (for a positive gap) at least `gap` seconds of scaled clock
// after the last call; the last time becomes the clock's time of the call. The engine calls the
// callback's pass only while its switch is on, so the switch is not read again here.
void Throttled(const lang::Delegate<void()>& callback, float gap, float& last) {
    // Comes before the clock is read, so passes without a callback leave `last` alone. With a gap
    // of 2 and `last` 0, a callback first stored at time 10 runs on the next pass.
    if (callback.IsNull()) {
        return;
    }
    // A zero, negative or NaN gap means no throttling: the callback runs on every pass and `last`
    // is not updated.
    if (gap > 0.0f) {
        float now = engine::Time::ScaledTime();
        float since = now - last;
        // NaN compares false with everything, so `since < gap` alone would let it through; the
        // first test turns it into a refusal. With gap 0.5 and `last` 10.0, a pass at 10.4 is
        // refused and one at 10.6 runs.
        if (std::isnan(since) || since < gap) {
            return;
        }
        // Stored before the call, so a callback that raises still uses up its turn and is not
        // retried on the next pass. It takes the actual time, not the due time: after a call at
        // 10.6 with gap 0.5 the next is due at 11.1, not 11.0.
        last = now;
    }
    callback.Invoke();
}

}  // namespace

// A PassSwitch starts with its flag false but leaves the pass membership alone until it is
// assigned. These calls make the two agree from the start; a pass added later needs its own line
// here.
LifecycleProxy::LifecycleProxy() noexcept {
    // Every switch starts off: out of every per-frame pass.
    TakePartIn(engine::FramePass::Update, false);
    TakePartIn(engine::FramePass::LateUpdate, false);
    TakePartIn(engine::FramePass::FixedUpdate, false);
}

void LifecycleProxy::Awake() {
    CallIfSet(actionAwake);
}
void LifecycleProxy::Start() {
    CallIfSet(actionStart);
}
void LifecycleProxy::OnEnable() {
    CallIfSet(actionOnEnable);
}
void LifecycleProxy::OnDisable() {
    CallIfSet(actionOnDisable);
}
void LifecycleProxy::OnDestroy() {
    CallIfSet(actionOnDestroy);
}
// The last time starts at 0, not at the moment of creation. With a gap of 5, a proxy added at time
// 3 first runs once the clock reaches 5, while one added at 30 runs on its first pass.
void LifecycleProxy::Update() {
    Throttled(actionUpdate, updateGap, lastUpdateTime);
}
void LifecycleProxy::LateUpdate() {
    Throttled(actionLateUpdate, lateUpdateGap, lastLateUpdateTime);
}
void LifecycleProxy::FixedUpdate() {
    Throttled(actionFixedUpdate, fixedUpdateGap, lastFixedUpdateTime);
}
void LifecycleProxy::OnApplicationFocus(bool hasFocus) {
    CallIfSet(actionOnApplicationFocus, hasFocus);
}
void LifecycleProxy::OnApplicationPause(bool paused) {
    CallIfSet(actionOnApplicationPause, paused);
}
void LifecycleProxy::OnApplicationQuit() {
    CallIfSet(actionOnApplicationQuit);
}
void LifecycleProxy::OnBecameInvisible() {
    CallIfSet(actionOnBecameInvisible);
}
void LifecycleProxy::OnBecameVisible() {
    CallIfSet(actionOnBecameVisible);
}
// The method table points to this virtual member, so the message reaches a derived component's
// override.
void LifecycleProxy::OnClick() {
    CallIfSet(actionOnClick);
}
// The array reference is handed on unchecked, so a callback must be ready for null. Changes that
// one callback makes to the array are seen by those after it.
void LifecycleProxy::messageReceiver0(MessageParams param) {
    CallIfSet(msgReceiver0, param);
}
void LifecycleProxy::messageReceiver1(MessageParams param) {
    CallIfSet(msgReceiver1, param);
}
void LifecycleProxy::messageReceiver2(MessageParams param) {
    CallIfSet(msgReceiver2, param);
}
void LifecycleProxy::messageReceiver3(MessageParams param) {
    CallIfSet(msgReceiver3, param);
}
void LifecycleProxy::messageReceiver4(MessageParams param) {
    CallIfSet(msgReceiver4, param);
}

// The switches are published as properties, not fields, because a write must go through
// PassSwitch's assignment to change the pass membership. The quoted names are what scripts use, so
// they must stay even if a C++ member is renamed.
void RegisterLifecycleProxy() {
    vm::HostReflection::Global()
        .Register<LifecycleProxy>("LifecycleProxy", "Engine.Component")
        .Property("updateEnabled", &LifecycleProxy::SwitchOn<&LifecycleProxy::updateEnabled>,
                  &LifecycleProxy::SetSwitch<&LifecycleProxy::updateEnabled>)
        .Property("lateUpdateEnabled", &LifecycleProxy::SwitchOn<&LifecycleProxy::lateUpdateEnabled>,
                  &LifecycleProxy::SetSwitch<&LifecycleProxy::lateUpdateEnabled>)
        .Property("fixedUpdateEnabled", &LifecycleProxy::SwitchOn<&LifecycleProxy::fixedUpdateEnabled>,
                  &LifecycleProxy::SetSwitch<&LifecycleProxy::fixedUpdateEnabled>)
        .Field("updateGap", &LifecycleProxy::updateGap)
        .Field("lateUpdateGap", &LifecycleProxy::lateUpdateGap)
        .Field("fixedUpdateGap", &LifecycleProxy::fixedUpdateGap)
        .Field("target", &LifecycleProxy::target)
        .Field("actionAwake", &LifecycleProxy::actionAwake)
        .Field("actionStart", &LifecycleProxy::actionStart)
        .Field("actionOnEnable", &LifecycleProxy::actionOnEnable)
        .Field("actionOnDisable", &LifecycleProxy::actionOnDisable)
        .Field("actionOnDestroy", &LifecycleProxy::actionOnDestroy)
        .Field("actionUpdate", &LifecycleProxy::actionUpdate)
        .Field("actionLateUpdate", &LifecycleProxy::actionLateUpdate)
        .Field("actionFixedUpdate", &LifecycleProxy::actionFixedUpdate)
        .Field("actionOnApplicationFocus", &LifecycleProxy::actionOnApplicationFocus)
        .Field("actionOnApplicationPause", &LifecycleProxy::actionOnApplicationPause)
        .Field("actionOnApplicationQuit", &LifecycleProxy::actionOnApplicationQuit)
        .Field("actionOnBecameInvisible", &LifecycleProxy::actionOnBecameInvisible)
        .Field("actionOnBecameVisible", &LifecycleProxy::actionOnBecameVisible)
        .Field("actionOnClick", &LifecycleProxy::actionOnClick)
        .Field("msgReceiver0", &LifecycleProxy::msgReceiver0)
        .Field("msgReceiver1", &LifecycleProxy::msgReceiver1)
        .Field("msgReceiver2", &LifecycleProxy::msgReceiver2)
        .Field("msgReceiver3", &LifecycleProxy::msgReceiver3)
        .Field("msgReceiver4", &LifecycleProxy::msgReceiver4);
    // Describing the class to reflection does not make it addable; this separate step does.
    host::RegisterComponentType<LifecycleProxy>();
}

}  // namespace gh::bridges
