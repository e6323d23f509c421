// PreventCodeClip's bodies and registration. StartAsync's step record is a heap object (the builder
// resumes it through a Ref), one type per action shape; it walks the steps -1 (running), 0 (waiting for
// the worker task), 1 (waiting for the delay) and -2 (finished), and hands itself to the builder at its
// first wait.
#include "bridges/PreventCodeClip.hpp"

#include <mutex>

#include "bridges/detail/KeepList.hpp"
#include "host/shared/HostTypesRegistration.hpp"
#include "platform/engine/AudioSource.hpp"
#include "platform/engine/SceneObject.hpp"
#include "platform/lang/AsyncMethod.hpp"
#include "platform/lang/Tuple.hpp"
#include "platform/packages/Ui.hpp"
#include "platform/vm/ScriptType.hpp"

namespace gh::bridges {

namespace {

using lang::Ref;
using lang::Value;
using PageTuple = Ref<lang::Tuple<Ref<packages::ui::UIPageController>, std::uint32_t>>;
using TypeRef = Ref<vm::NativeType>;

// Visits the 7 concurrent queues and the 4 concurrent dictionaries, in order.
template <class Visit>
void ForEachConcurrent(Visit visit) {
    using namespace lang;
    // The visitor is called with a type and no arguments, so it has to be a lambda with an
    // explicit template parameter. Registration and creation both walk this one list, so a type
    // added here reaches both.
    vm::ForEachType(
        vm::TypeList<ConcurrentQueue<std::int32_t>, ConcurrentQueue<std::uint32_t>, ConcurrentQueue<float>,
                     ConcurrentQueue<Text>, ConcurrentQueue<Value>, ConcurrentQueue<TypeRef>,
                     ConcurrentQueue<Ref<Tuple<TypeRef, Bytes>>>, ConcurrentDictionary<std::int32_t, Value>,
                     ConcurrentDictionary<Text, Value>, ConcurrentDictionary<TypeRef, Value>,
                     ConcurrentDictionary<TypeRef, Bytes>>{},
        visit);
}

}  // namespace

template <class Action>
class StartAsyncStep final : public lang::Object, public lang::IAsyncStateMachine {
  public:
    // The record holds its owner strongly, so the owner outlives the waits.
    explicit StartAsyncStep(Ref<PreventCodeClip> owner)
        : builder_(lang::AsyncVoidMethodBuilder::Create()), owner_(std::move(owner)) {}

    void Run() { builder_->Start(Self()); }

    // Each call carries on from `step_`. A new record at -1 starts the worker task and leaves with
    // 0; the call at 0 takes the task's result, starts the delay and leaves with 1; the call at 1
    // takes the delay's result and finishes with -2. When a wait is already complete the code
    // falls through, so a single call can run from -1 to -2.
    void MoveNext() override {
        try {
            if (step_ == -1) {
                // The lambda copies the owner reference, so the object lives until AsyncFun
                // returns, whatever becomes of this record.
                awaiter_ = lang::Task<void>::Run([owner = owner_] { owner->AsyncFun(); })->GetAwaiter();
                if (!awaiter_->IsCompleted()) {
                    return Suspend(0);
                }
            }
            // Accepts both ways to get here: -1 when the task was complete at once, and 0 when the
            // record was resumed. Only a resume at 1 skips the block, so the delay is not started
            // twice.
            if (step_ <= 0) {
                step_ = -1;
                // An error raised here goes to the catch below and is reported through the
                // builder, without starting the delay.
                awaiter_->GetResult();
                awaiter_ = lang::Task<void>::Delay(100)->GetAwaiter();
                if (!awaiter_->IsCompleted()) {
                    return Suspend(1);
                }
            }
            step_ = -1;
            // By now the awaiter is the delay's, whether the code fell through or was resumed at
            // 1.
            awaiter_->GetResult();
        } catch (...) {
            // The record is marked finished and lets go of its awaiter before the builder hears of
            // the error.
            step_ = -2;
            awaiter_.reset();
            builder_->SetException(std::current_exception());
            return;
        }
        // Kept outside the try block, so an error from SetResult is not reported a second time
        // through SetException.
        step_ = -2;
        awaiter_.reset();
        builder_->SetResult();
    }
    void SetStateMachine(Ref<lang::IAsyncStateMachine> machine) override {
        builder_->SetStateMachine(std::move(machine));
    }

  private:
    Ref<StartAsyncStep> Self() { return std::static_pointer_cast<StartAsyncStep>(shared_from_this()); }
    void Suspend(std::int32_t step) {
        // Must be stored before AwaitOnCompleted: the continuation may call MoveNext as soon as it
        // is registered, and it reads this value. For the same reason MoveNext returns straight
        // after Suspend and touches nothing more.
        step_ = step;
        // True only at the first wait; the second finds the record already handed over.
        if (!builder_->StateMachine()) {
            SetStateMachine(Self());
        }
        builder_->AwaitOnCompleted(awaiter_, Self());
    }

    std::int32_t step_ = -1;
    Ref<lang::AsyncVoidMethodBuilder> builder_;
    Ref<PreventCodeClip> owner_;
    // The wait in progress: first the worker task's, then the delay's, and null once finished.
    Ref<lang::TaskAwaiter> awaiter_;
};

void PreventCodeClip::Start() {
    // With `sd` false nothing below happens: no task is started and no scene object is looked up.
    if (!sd) {
        return;
    }
    auto self = std::static_pointer_cast<PreventCodeClip>(shared_from_this());
    // Neither this call nor the next blocks until its worker task or delay is done; each leaves at
    // its first incomplete wait.
    StartAsync(lang::Delegate<void()>(self, &PreventCodeClip::OnAsyncComplete1));
    StartAsync(lang::Delegate<void(lang::ObjectRef)>(self, &PreventCodeClip::OnAsyncComplete2));
    Ref<engine::SceneObject> object = engine::SceneObject::Find("");
    // A missing object and a missing player both give null and so share one error. The two
    // asynchronous runs are already under way when it is raised, and it does not stop them.
    Ref<engine::AudioSource> audio = object ? object->GetComponent<engine::AudioSource>() : nullptr;
    if (!audio) {
        throw lang::NullReferenceError(
            "Failed to start 'PreventCodeClip': the scene object '' or its audio player is missing.");
    }
    audio->SetClip(nullptr);
    audio->Play();
    audio->PlayOneShot(nullptr);
    std::make_shared<lang::List<PageTuple>>();
}

void PreventCodeClip::StartAsync(lang::Delegate<void()>) {
    auto step = std::make_shared<StartAsyncStep<lang::Delegate<void()>>>(
        std::static_pointer_cast<PreventCodeClip>(shared_from_this()));
    // The local reference ends on return; from the first wait on, the builder's reference keeps
    // the record alive.
    step->Run();
}

void PreventCodeClip::StartAsync(lang::Delegate<void(lang::ObjectRef)>) {
    auto step = std::make_shared<StartAsyncStep<lang::Delegate<void(lang::ObjectRef)>>>(
        std::static_pointer_cast<PreventCodeClip>(shared_from_this()));
    step->Run();
}

void PreventCodeClip::ConcurrentCollections() {
    // Registering returns the class whose name is then used for creation, so this works even
    // before RegisterPreventCodeClip has run.
    ForEachConcurrent([]<class C>() { vm::CreateInstance(vm::RegisterInstanceType<C>().FullName()); });
}

void PreventCodeClip::PreventClipString() {
    // The width equals the text's length, so nothing is padded: "X" at width 1 stays "X", where
    // width 3 would give "00X".
    lang::Text("X").PadLeft(1, u'0');
    lang::Text("Y").PadRight(1, u'0');
}

void PreventCodeClip::ValueTypes() {
    MakeValueTypes();
}

Ref<lang::List<Value>> PreventCodeClip::MakeValueTypes() {
    auto list = std::make_shared<lang::List<Value>>();
    auto make = [&](const vm::HostClass& cls, std::span<const Value> args) {
        // Creation goes by the class's full name and the arguments that KeepAll supplies, and the
        // list keeps each result for the caller.
        list->Add(Value(vm::CreateInstance(cls.FullName(), args)));
    };
    detail::KeepAll(make);
    return list;
}

void RegisterPreventCodeClip() {
    // A concurrent caller waits until the first has finished. If the body raises, the flag stays
    // unset and the next call runs it again from the top.
    static std::once_flag once;
    std::call_once(once, [] {
        // Comes first because the audio registration below names "Engine.Component" as its base.
        host::RegisterHostTypes();
        vm::HostReflection& r = vm::HostReflection::Global();
        // Creates nothing: it ignores the classes and arguments from which MakeValueTypes builds
        // instances.
        auto ignore = [](const vm::HostClass&, std::span<const Value>) {};
        detail::KeepAll(ignore);
        // ConcurrentCollections registers the same types again, so RegisterInstanceType has to
        // accept repeated calls for one type.
        ForEachConcurrent([]<class C>() { vm::RegisterInstanceType<C>(); });
        vm::RegisterListType<PageTuple>();

        using engine::AudioSource;
        // "isPlaying" is given a getter only, so scripts can read it but not assign it.
        r.Register<AudioSource>(std::string(AudioSource::kTypeName), "Engine.Component")
            .Property("clip", &AudioSource::Clip, &AudioSource::SetClip)
            .Property("isPlaying", &AudioSource::IsPlaying)
            .Method("Play", &AudioSource::Play)
            .Method("Stop", &AudioSource::Stop)
            .Method("PlayOneShot", &AudioSource::PlayOneShot);
        host::RegisterComponentType<AudioSource>();
        // Given a constructor but, unlike the audio source, no base name and no component
        // registration. Only `sd` and Start are published under this name.
        r.Register<PreventCodeClip>(std::string(PreventCodeClip::kTypeName))
            .Constructor<>()
            .Field("sd", &PreventCodeClip::sd)
            .Method("Start", &PreventCodeClip::Start);
    });
}

}  // namespace gh::bridges
