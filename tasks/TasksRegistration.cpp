// The methods that take a callback dispatch on its shape: scripts reach the overload declared first for
// any function or host delegate, so one invoker serves both overloads of a name.
#include "tasks/TasksRegistration.hpp"

#include <mutex>
#include <span>
#include <string>

#include "host/shared/HostTypesRegistration.hpp"
#include "platform/engine/Application.hpp"
#include "platform/vm/Collections.hpp"
#include "platform/vm/HostReflection.hpp"
#include "platform/vm/ScriptType.hpp"
#include "tasks/MURLRequest.hpp"

namespace gh::tasks {

namespace {

using lang::MulticastDelegate;
using lang::Ref;
using lang::Value;
using vm::DomainType;
using Generics = std::span<const Ref<DomainType>>;
using Args = std::span<const Value>;

// Resolves the receiver of a script call. dynamic_cast gives null both for a null instance and for
// an object of another class, so both end in the same NullReferenceError; `method` only fills its
// message.
MAsyncTask& TaskOf(const lang::ObjectRef& self, std::string_view method) {
    auto* task = dynamic_cast<MAsyncTask*>(self.get());
    if (!task) {
        throw lang::NullReferenceError("Failed to call 'Main.MAsyncTask." + std::string(method) +
                                       "': the instance is null or not a task.");
    }
    return *task;
}

// The task as the generic call's type argument: raises InvalidCastError unless it is an instance of a
// host class named so.
Value CastTo(const Ref<MAsyncTask>& task, Generics generics, std::string_view method) {
    // Exactly one non-null type argument must arrive before generics[0] is dereferenced below.
    if (generics.size() != 1 || !generics[0]) {
        throw lang::ArgumentNullError("Failed to call 'Main.MAsyncTask." + std::string(method) +
                                      "': it takes one task type argument.");
    }
    const DomainType& type = *generics[0];
    // The order of the two tests matters: the static_cast to HostType is valid only once
    // IsHostType has answered true. A type that is not a host type is therefore refused without
    // its class being looked at.
    if (!type.IsHostType() || !static_cast<const vm::HostType&>(type).Class().IsInstance(*task)) {
        MAsyncTask::ThrowNotA(*task, type.FullName());
    }
    return Value(lang::ObjectRef(task));
}

// A call without arguments yields an empty delegate instead of an error, and TakesNothing then
// sends it down the no-argument path.
MulticastDelegate CallbackAt(Args args) {
    return args.empty() ? MulticastDelegate() : MulticastDelegate::FromObject(args[0].Get<lang::ObjectRef>());
}

// Shapes are compared by value, not by pointer, so two separate but equal shape objects match. The
// empty test comes first, so an empty delegate is never asked for its shape.
bool TakesNothing(const MulticastDelegate& d) {
    return !d || d.GetShape() == *MAsyncTask::FinishedCallback::GetShape();
}

// AddOnFinished (add) or RemoveOnFinished (!add) with the callback's list chosen by its shape.
Ref<MAsyncTask> ChangeFinished(MAsyncTask& task, const MulticastDelegate& d, bool add) {
    // Adding and removing share this choice, so a removal looks in the same list the addition
    // used. Were the two to choose differently, a callback could be added to one list and searched
    // for in the other.
    if (TakesNothing(d)) {
        const auto callback = MAsyncTask::FinishedCallback::From(d);
        return add ? task.AddOnFinished(callback) : task.RemoveOnFinished(callback);
    }
    // Every non-empty delegate whose shape is not the no-argument one arrives here, and
    // ToTaskCallback decides whether it can serve as a callback taking the task.
    const auto callback = MAsyncTask::ToTaskCallback(d);
    return add ? task.AddOnFinished(callback) : task.RemoveOnFinished(callback);
}

using Effect = Ref<MAsyncTask> (*)(MAsyncTask& task, Args args);

// Precondition: the call carries its argument, as the single bool parameter registered for Start
// demands.
Ref<MAsyncTask> DoStart(MAsyncTask& task, Args args) {
    return task.Start(args[0].Get<bool>());
}
Ref<MAsyncTask> DoAddFinished(MAsyncTask& task, Args args) {
    return ChangeFinished(task, CallbackAt(args), true);
}
Ref<MAsyncTask> DoRemoveFinished(MAsyncTask& task, Args args) {
    return ChangeFinished(task, CallbackAt(args), false);
}
Ref<MAsyncTask> DoAddProgress(MAsyncTask& task, Args args) {
    return task.AddOnProgress(MAsyncTask::ProgressCallback::From(CallbackAt(args)));
}

// Registers `name` with its parameter, plain and generic.
void AddTaskMethod(vm::HostClassBuilder<MAsyncTask>& b, const std::string& name,
                   std::vector<vm::HostTypeName> params, Effect effect) {
    const vm::HostTypeName result{"", &typeid(MAsyncTask)};
    // The invokers capture `name` by value because they outlive this call; `effect` is a plain
    // function pointer and needs no owner.
    b.Custom(name, false, 0, params, result,
             [name, effect](const lang::ObjectRef& self, Args args, Generics) {
                 return Value(lang::ObjectRef(effect(TaskOf(self, name), args)));
             });
    // The result is declared as object because T is known only at the call. The effect runs first,
    // so when the cast fails the effect stays: Start with T = Main.MURLRequest on a task of
    // another class raises the error after Start has already been called.
    b.Custom(name, false, 1, params, {"object"},
             [name, effect](const lang::ObjectRef& self, Args args, Generics g) {
                 return CastTo(effect(TaskOf(self, name), args), g, name);
             });
}

// Base classes are registered before the classes that name them as base: MEnumerator, then
// MAsyncTask, then MURLRequest.
void RegisterTasks(vm::HostReflection& r) {
    r.Register<MEnumerator>(std::string(MEnumerator::kTypeName))
        .Implements("Collections.IEnumerator")
        .Property("busying", &MEnumerator::busying);

    auto task =
        r.Register<MAsyncTask>(std::string(MAsyncTask::kTypeName), std::string(MEnumerator::kTypeName));
    task.Field("BlockIfError", &MAsyncTask::BlockIfError)
        .Field("Success", &MAsyncTask::Success)
        .Field("progress", &MAsyncTask::progress)
        .Field("progressWeight", &MAsyncTask::progressWeight)
        .Field("timeout", &MAsyncTask::timeout)
        .Method("Stop", &MAsyncTask::Stop);
    // The parameter names are derived from the delegate types themselves, so a changed callback
    // signature changes the registered overload with it.
    const std::string finished(MAsyncTask::FinishedCallback::GetShape()->ToString());
    const std::string taking(MAsyncTask::TaskCallback::GetShape()->ToString());
    const std::string progress(MAsyncTask::ProgressCallback::GetShape()->ToString());
    AddTaskMethod(task, "Start", {{"bool"}}, &DoStart);
    // Keep the no-argument overload first: a script function binds to the first one declared. With
    // plain and generic variants, the two shapes give AddOnFinished four entries.
    AddTaskMethod(task, "AddOnFinished", {{finished}}, &DoAddFinished);
    AddTaskMethod(task, "AddOnFinished", {{taking}}, &DoAddFinished);
    AddTaskMethod(task, "RemoveOnFinished", {{finished}}, &DoRemoveFinished);
    AddTaskMethod(task, "RemoveOnFinished", {{taking}}, &DoRemoveFinished);
    AddTaskMethod(task, "AddOnProgress", {{progress}}, &DoAddProgress);

    r.Register<TextPair>(std::string(TextPair::kTypeName))
        .Constructor<>()
        .Constructor<lang::Text, lang::Text>()
        .Field("Item1", &TextPair::Item1)
        .Field("Item2", &TextPair::Item2);
    // The Params field and SetParams use this array type.
    vm::RegisterArrayType<Ref<TextPair>>();

    // Url, RawData, Text and CustomDatas are exposed through getters alone; scripts change Url
    // through StartQuery and CustomDatas through SetCustomDatas.
    r.Register<MURLRequest>(std::string(MURLRequest::kTypeName), std::string(MAsyncTask::kTypeName))
        .Constructor<>()
        .Method("Query", &MURLRequest::Query)
        .Method("StartQuery", &MURLRequest::StartQuery)
        .Field("Post", &MURLRequest::Post)
        .Field("Params", &MURLRequest::Params)
        .Field("RandomSuffix", &MURLRequest::RandomSuffix)
        .Field("Timeout", &MURLRequest::Timeout)
        .Field("RetryTimes", &MURLRequest::RetryTimes)
        .Field("AutoDispose", &MURLRequest::AutoDispose)
        .Field("isNetworkError", &MURLRequest::isNetworkError)
        .Field("isHttpError", &MURLRequest::isHttpError)
        .Property("Url", &MURLRequest::Url)
        .Property("RawData", &MURLRequest::RawData)
        .Property("Text", &MURLRequest::Text)
        .Property("CustomDatas", &MURLRequest::CustomDatas)
        .Method("SetPost", &MURLRequest::SetPost)
        .Method("SetParams", &MURLRequest::SetParams)
        .Method("SetRandomSuffix", &MURLRequest::SetRandomSuffix)
        .Method("SetTimeout", &MURLRequest::SetTimeout)
        .Method("SetRetryTimes", &MURLRequest::SetRetryTimes)
        .Method("SetAutoDispose", &MURLRequest::SetAutoDispose)
        .Method("SetCustomDatas", &MURLRequest::SetCustomDatas)
        .Custom("FromJson", false, 1, {}, {"object"}, [](const lang::ObjectRef& self, Args, Generics g) {
            auto* request = dynamic_cast<MURLRequest*>(self.get());
            if (!request) {
                throw lang::NullReferenceError(
                    "Failed to call 'Main.MURLRequest.FromJson': the instance is null or not a request.");
            }
            if (g.size() != 1 || !g[0]) {
                throw lang::ArgumentNullError(
                    "Failed to call 'Main.MURLRequest.FromJson': it takes one type argument.");
            }
            // FromJson is noexcept, so the errors raised by this invoker itself come from the two
            // checks above; text that does not decode gives the default of the type.
            return request->FromJson(*g[0]);
        });

    // An existing registration of this name is left as it is, and the property is then not added
    // to it.
    if (!r.Contains("Engine.Application")) {
        struct ApplicationFacade : lang::Object {};
        r.Register<ApplicationFacade>("Engine.Application")
            .StaticProperty("ShippedAssetsPath", &engine::Application::ShippedAssetsPath);
    }
}

}  // namespace

// Concurrent first callers wait until the registration has finished. If it throws, call_once
// leaves the flag unset and the next call runs the whole sequence again from its start.
void RegisterTaskTypes() {
    static std::once_flag once;
    std::call_once(once, [] {
        host::RegisterHostTypes();
        RegisterTasks(vm::HostReflection::Global());
    });
}

}  // namespace gh::tasks
