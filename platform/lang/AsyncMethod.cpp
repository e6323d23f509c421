// The result-less asynchronous method builder. It keeps the context that was current at its creation
// (for failures) and, between SetStateMachine and completion, the machine; each continuation moves its
// machine out before stepping it, so the reference ends with the step.
#include "platform/lang/AsyncMethod.hpp"

#include <utility>

#include "platform/lang/Error.hpp"

namespace gh::lang {

Ref<AsyncVoidMethodBuilder> AsyncVoidMethodBuilder::Create() {
    return std::make_shared<AsyncVoidMethodBuilder>(Key{}, SynchronizationContext::Current());
}

void AsyncVoidMethodBuilder::Start(const Ref<IAsyncStateMachine>& machine) {
    ThrowIfNull(!machine, "machine");
    machine->MoveNext();
}

void AsyncVoidMethodBuilder::AwaitOnCompleted(const Ref<TaskAwaiter>& awaiter,
                                              const Ref<IAsyncStateMachine>& machine) {
    ThrowIfNull(!awaiter, "awaiter");
    ThrowIfNull(!machine, "machine");
    // An init-capture: a plain capture of the const reference would be const and copy, not move.
    awaiter->OnCompleted([pending = machine]() mutable {
        Ref<IAsyncStateMachine> stepped = std::move(pending);
        stepped->MoveNext();
    });
}

void AsyncVoidMethodBuilder::SetResult() {
    machine_.reset();
}

void AsyncVoidMethodBuilder::SetException(std::exception_ptr error) {
    ThrowIfNull(!error, "error");
    auto rethrow = [error] { std::rethrow_exception(error); };
    if (context_) {
        context_->Post(std::move(rethrow));
    } else {
        detail::RunOnWorker(std::move(rethrow));
    }
    machine_.reset();
}

void AsyncVoidMethodBuilder::SetStateMachine(Ref<IAsyncStateMachine> machine) {
    ThrowIfNull(!machine, "machine");
    machine_ = std::move(machine);
}

}  // namespace gh::lang
