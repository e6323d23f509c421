// The language library's types as scripts see them: host iterators classed by the interfaces they
// implement, interface-typed parameters, and an asynchronous method driven from a script over a host
// machine and host tasks, resumed and failed through the calling thread's context.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "platform/lang/AsyncMethod.hpp"
#include "platform/lang/Coroutine.hpp"
#include "tests/platform/vm/VmFixture.hpp"

namespace gh::vm::test {
namespace {

using lang::Value;

// Counts down from its start; disposable.
class Countdown final : public lang::Object, public lang::IEnumeratorOfObject {
  public:
    explicit Countdown(std::int32_t start) : start_(start), left_(start) {}
    bool MoveNext() override {
        if (left_ == 0) {
            return false;
        }
        current_ = left_--;
        return true;
    }
    Value Current() const override { return current_ ? Value(current_) : Value(); }
    void Reset() override {
        left_ = start_;
        current_ = 0;
    }
    void Dispose() override { disposed = true; }

    bool disposed = false;

  private:
    std::int32_t start_;
    std::int32_t left_;
    std::int32_t current_ = 0;
};

// Counts its steps.
class CountingMachine final : public lang::Object, public lang::IAsyncStateMachine {
  public:
    void MoveNext() override { ++steps; }
    void SetStateMachine(Ref<lang::IAsyncStateMachine> machine) override { given = std::move(machine); }

    std::int32_t steps = 0;
    Ref<lang::IAsyncStateMachine> given;
};

lang::Ref<lang::Coroutine> Evens(std::int32_t count) {
    for (std::int32_t i = 0; i < count; ++i) {
        co_yield Value(2 * i);
    }
}

// Test.Lang: the host side the scripts below reach.
struct LangProbe : lang::Object {
    static inline Ref<CountingMachine> machine;

    static Ref<Countdown> MakeCountdown(std::int32_t start) { return std::make_shared<Countdown>(start); }
    static bool Disposed(Ref<Countdown> c) { return c->disposed; }
    static std::int32_t Sum(Ref<lang::IEnumerator> e) {
        std::int32_t sum = 0;
        while (e->MoveNext()) {
            sum += e->Current().Get<std::int32_t>();
        }
        return sum;
    }
    static Ref<CountingMachine> NewMachine() { return machine = std::make_shared<CountingMachine>(); }
    static std::int32_t Steps() { return machine->steps; }
    static Ref<lang::Task<void>> Completed(bool fails) {
        auto task = lang::Task<void>::Run([fails] {
            if (fails) {
                throw lang::NotSupportedError("Failed to run 'work': not here.");
            }
        });
        task->Wait();
        return task;
    }
};

void RegisterTypes() {
    static std::once_flag once;
    std::call_once(once, [] {
        RegisterTestClasses();
        HostReflection& r = HostReflection::Global();
        RegisterLanguageTypes(r);
        r.Register<LangProbe>("Test.Lang")
            .Method("Countdown", &LangProbe::MakeCountdown)
            .Method("Disposed", &LangProbe::Disposed)
            .Method("Evens", &Evens)
            .Method("Sum", &LangProbe::Sum)
            .Method("Machine", &LangProbe::NewMachine)
            .Method("Steps", &LangProbe::Steps)
            .Method("Completed", &LangProbe::Completed);
    });
}

// A domain over a PostQueue as the thread's context, as on the engine's main thread.
class LanguageTypesTest : public DomainFixture {
  protected:
    void SetUp() override {
        RegisterTypes();
        DomainFixture::SetUp();
        lang::SynchronizationContext::SetCurrent(&queue);
    }
    void TearDown() override {
        lang::SynchronizationContext::SetCurrent(nullptr);
        LangProbe::machine.reset();
        DomainFixture::TearDown();
    }
    void Run(const char* source) {
        try {
            domain->RunSource(source, "probe");
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
        }
    }

    lang::PostQueue queue;
};

// Guards the classing of host iterators by their interfaces (the generic one reaches Dispose, a plain
// one does not), the members' both spellings, and an interface-typed parameter taking any implementer.
TEST_F(LanguageTypesTest, HostIteratorsAnswerAsTheirInterfaces) {
    Run(R"(
        local L = import('Test.Lang')
        local down = L.Countdown(3)
        local seen = {}
        while down:MoveNext() do seen[#seen + 1] = down.Current end
        assert(#seen == 3 and seen[1] == 3 and seen[3] == 1)
        assert(down:get_Current() == 1)
        down:Reset()
        assert(down.Current == nil and down:MoveNext() and down.Current == 3)
        down:Dispose()
        assert(L.Disposed(down))
        local evens = L.Evens(3)
        assert(not pcall(function() return evens:Dispose() end), 'a plain iterator is not disposable')
        assert(L.Sum(evens) == 6)
        assert(L.Sum(L.Countdown(4)) == 10)
        assert(not pcall(L.Sum, import('Test.Counter')()), 'a non-iterator is refused')
        for _, name in ipairs({'Collections.IEnumerator', 'Collections.IEnumerator<object>', 'Lang.IDisposable',
                               'Tasks.IAsyncStateMachine', 'Tasks.TaskAwaiter', 'Tasks.Task'}) do
            assert(import(name) ~= nil, name)
        end)");
}

// Guards the script road of an asynchronous method: Start steps inline, an await on a completed task
// still resumes through the context, a faulted task's awaiter raises its kind in the script, and a
// script's failure reaches the context's error handler as a script error.
TEST_F(LanguageTypesTest, ScriptDrivesAnAsynchronousMethod) {
    Run(R"(
        local L = import('Test.Lang')
        local b = import('Tasks.AsyncVoidMethodBuilder').Create()
        local m = L.Machine()
        b:Start(m)
        assert(L.Steps() == 1)
        local done = L.Completed(false)
        assert(done.IsCompleted and not done.IsFaulted)
        local awaiter = done:GetAwaiter()
        assert(awaiter.IsCompleted)
        awaiter:GetResult()
        b:AwaitOnCompleted(awaiter, m)
        assert(L.Steps() == 1, 'the second step waits for the context')
        local failed = L.Completed(true)
        assert(failed.IsFaulted)
        local ok, e = pcall(function() failed:GetAwaiter():GetResult() end)
        assert(not ok and e.kind == 'NotSupportedError')
        m:SetStateMachine(m)
        b:SetStateMachine(m)
        b:SetException('boom'))");
    std::vector<std::string> errors;
    queue.Drain([&](std::exception_ptr e) {
        try {
            std::rethrow_exception(e);
        } catch (const lang::Error& error) {
            errors.push_back(std::string(error.KindName()) + ": " + error.what());
        }
    });
    ASSERT_TRUE(LangProbe::machine);
    EXPECT_EQ(LangProbe::machine->steps, 2);
    EXPECT_EQ(LangProbe::machine->given, LangProbe::machine);
    EXPECT_EQ(errors, std::vector<std::string>{"ScriptError: boom"});
    LangProbe::machine->given.reset();
}

}  // namespace
}  // namespace gh::vm::test
