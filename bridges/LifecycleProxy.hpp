// LifecycleProxy: an engine component through which scripts receive a scene object's callbacks without a
// script class standing in for a host type. A script adds it to an object and stores its callbacks in the
// public fields; each engine callback calls the matching field when it is set. The per-frame, after-update
// and physics-step callbacks can be switched on and throttled to a least interval on the scaled clock. The
// messages "OnClick" and "messageReceiver0" to "messageReceiver4", sent to the object by method name, call
// `actionOnClick` and `msgReceiver0` to `msgReceiver4`, passing the message's array on as the same object.
//
// The field names are the contract with the scripts, letter for letter. A component added at run time
// starts with every flag false, every number 0 and every callback null. While a per-frame switch is off,
// the proxy is out of that engine pass (Component::TakePartIn), so ten thousand idle proxies cost their
// passes nothing; switching on puts it back at its place in the pass. Nothing is caught: an error of a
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

// Aligned to a cache line, with what the Update pass reads first: the callback, its gap and last time
// share the line that holds the component's last fields, next to the one with its vtable pointer and
// enabled flag.
class alignas(64) LifecycleProxy : public engine::Component {
  public:
    static constexpr std::string_view kTypeName = "LifecycleProxy";

    // A per-frame switch: reads and assigns as a bool; the proxy takes part in its pass while it is on.
    class PassSwitch {
      public:
        PassSwitch(LifecycleProxy& owner, engine::FramePass pass) noexcept : owner_(owner), pass_(pass) {}
        PassSwitch(const PassSwitch&) = delete;
        PassSwitch& operator=(const PassSwitch&) = delete;
        PassSwitch& operator=(bool on) noexcept {
            on_ = on;
            owner_.TakePartIn(pass_, on);
            return *this;
        }
        operator bool() const noexcept { return on_; }

      private:
        LifecycleProxy& owner_;
        engine::FramePass pass_;
        bool on_ = false;
    };

    LifecycleProxy() noexcept;

    lang::Delegate<void()> actionUpdate;
    float updateGap = 0.0f;

  private:
    float lastUpdateTime = 0.0f;

  public:
    PassSwitch updateEnabled{*this, engine::FramePass::Update};
    PassSwitch lateUpdateEnabled{*this, engine::FramePass::LateUpdate};
    PassSwitch fixedUpdateEnabled{*this, engine::FramePass::FixedUpdate};
    float lateUpdateGap = 0.0f;
    float fixedUpdateGap = 0.0f;
    lang::Value target;  // kept for the scripts; never read here
    lang::Delegate<void()> actionAwake;
    lang::Delegate<void()> actionStart;
    lang::Delegate<void()> actionOnEnable;
    lang::Delegate<void()> actionOnDisable;
    lang::Delegate<void()> actionOnDestroy;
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

    // A switch as scripts see it: a bool field.
    template <PassSwitch LifecycleProxy::*S>
    bool SwitchOn() const noexcept {
        return this->*S;
    }
    template <PassSwitch LifecycleProxy::*S>
    void SetSwitch(bool on) noexcept {
        this->*S = on;
    }

    float lastLateUpdateTime = 0.0f;
    float lastFixedUpdateTime = 0.0f;
};

// Registers "LifecycleProxy" (derived from "Engine.Component") with host reflection and as a component
// type scripts may add. Once per process.
void RegisterLifecycleProxy();

}  // namespace gh::bridges
