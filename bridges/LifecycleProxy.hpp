// LifecycleProxy: an engine component through which scripts receive a scene object's callbacks without a
// script class standing in for a host type. A script adds it to an object and stores its callbacks in the
// public fields; each engine callback calls the matching field when it is set. The per-frame, after-update
// and physics-step callbacks can be switched on and throttled to a least interval on the scaled clock. The
// messages "OnClick" and "messageReceiver0" to "messageReceiver4", sent to the object by method name, call
// `actionOnClick` and `msgReceiver0` to `msgReceiver4`, passing the message's array on as the same object.
//
// The field names are the contract with the scripts, letter for letter. A component added at run time
// starts with every flag false, every number 0 and every callback null. Nothing is caught: an error of a
// callback goes to the engine's reporting of component failures. Main thread only.
#pragma once

#include "platform/engine/Component.hpp"
#include "platform/lang/Array.hpp"
#include "platform/lang/Delegate.hpp"

namespace gh::bridges {

// The message methods' argument: an array of objects.
using MessageParams = lang::Ref<lang::Array<lang::Value>>;  // "object[]"
// A multicast callback over a message's array: its members are called in order with the same array.
using MessageReceiver = lang::Delegate<void(MessageParams)>;

class LifecycleProxy : public engine::Component {
  public:
    static constexpr std::string_view kTypeName = "LifecycleProxy";

    bool updateEnabled = false;
    bool lateUpdateEnabled = false;
    bool fixedUpdateEnabled = false;
    float updateGap = 0.0f;
    float lateUpdateGap = 0.0f;
    float fixedUpdateGap = 0.0f;
    lang::Value target;  // kept for the scripts; never read here
    lang::Delegate<void()> actionAwake;
    lang::Delegate<void()> actionStart;
    lang::Delegate<void()> actionOnEnable;
    lang::Delegate<void()> actionOnDisable;
    lang::Delegate<void()> actionOnDestroy;
    lang::Delegate<void()> actionUpdate;
    lang::Delegate<void()> actionLateUpdate;
    lang::Delegate<void()> actionFixedUpdate;
    lang::Delegate<void(bool)> actionOnApplicationFocus;
    lang::Delegate<void(bool)> actionOnApplicationPause;
    lang::Delegate<void()> actionOnApplicationQuit;
    lang::Delegate<void()> actionOnBecameInvisible;
    lang::Delegate<void()> actionOnBecameVisible;
    lang::Delegate<void()> actionOnClick;
    MessageReceiver msgReceiver0;
    MessageReceiver msgReceiver1;
    MessageReceiver msgReceiver2;
    MessageReceiver msgReceiver3;
    MessageReceiver msgReceiver4;

  protected:
    void Awake() override;
    void Start() override;
    void OnEnable() override;
    void OnDisable() override;
    void OnDestroy() override;
    void Update() override;
    void LateUpdate() override;
    void FixedUpdate() override;
    void OnApplicationFocus(bool hasFocus) override;
    void OnApplicationPause(bool paused) override;
    void OnApplicationQuit() override;
    void OnBecameInvisible() override;
    void OnBecameVisible() override;

    // Reached by the message "OnClick"; derived components may change what a click does.
    virtual void OnClick();
    void messageReceiver0(MessageParams param);
    void messageReceiver1(MessageParams param);
    void messageReceiver2(MessageParams param);
    void messageReceiver3(MessageParams param);
    void messageReceiver4(MessageParams param);

  public:
    static inline const engine::MethodTable Methods{
        {"OnClick", &LifecycleProxy::OnClick},
        {"messageReceiver0", &LifecycleProxy::messageReceiver0},
        {"messageReceiver1", &LifecycleProxy::messageReceiver1},
        {"messageReceiver2", &LifecycleProxy::messageReceiver2},
        {"messageReceiver3", &LifecycleProxy::messageReceiver3},
        {"messageReceiver4", &LifecycleProxy::messageReceiver4},
    };

  private:
    // Registers the class for scripts (fields by their names) and as a component scripts may add.
    friend void RegisterLifecycleProxy();

    float lastUpdateTime = 0.0f;
    float lastLateUpdateTime = 0.0f;
    float lastFixedUpdateTime = 0.0f;
};

// Registers "LifecycleProxy" (derived from "Engine.Component") with host reflection and as a component
// type scripts may add. Once per process.
void RegisterLifecycleProxy();

}  // namespace gh::bridges
