// C++20 coroutines as IEnumerators: a function returning Coroutine may `co_yield` any Value
// (a wait object, a nested enumerator as an object, or null for "next frame"), and each MoveNext
// resumes it up to its next yield. An exception thrown in the body leaves MoveNext unchanged; the
// coroutine is then finished. The coroutine frame is owned by the Coroutine object (shared by its
// copies); destroying the last copy destroys a suspended frame with its locals.
//
// Hazard: a member coroutine captures `this`; whoever runs it must stop it before the object goes
// (the engine ends a component's routines when the component is destroyed).
#pragma once

#include <coroutine>
#include <exception>
#include <memory>
#include <utility>

#include "platform/lang/Enumerator.hpp"

namespace gh::lang {

class Coroutine final : public Object, public IEnumerator {
  public:
    struct promise_type {
        Value current;
        std::exception_ptr error;

        Ref<Coroutine> get_return_object() {
            return std::make_shared<Coroutine>(std::coroutine_handle<promise_type>::from_promise(*this));
        }
        std::suspend_always initial_suspend() noexcept { return {}; }
        std::suspend_always final_suspend() noexcept { return {}; }
        std::suspend_always yield_value(Value v) noexcept {
            current = std::move(v);
            return {};
        }
        // Yielding an enumerator (e.g. a nested Coroutine) boxes it as an object.
        template <class T>
        std::suspend_always yield_value(Ref<T> e) noexcept {
            current = Value(AsObject(e));
            return {};
        }
        void return_void() noexcept {}
        void unhandled_exception() noexcept { error = std::current_exception(); }
    };
    using Handle = std::coroutine_handle<promise_type>;

    explicit Coroutine(Handle h) noexcept : h_(h) {}
    Coroutine(const Coroutine&) = delete;
    Coroutine& operator=(const Coroutine&) = delete;
    ~Coroutine() override {
        if (h_) {
            h_.destroy();
        }
    }

    bool MoveNext() override {
        if (!h_ || h_.done()) {
            return false;
        }
        h_.promise().current = Value();
        h_.resume();
        if (auto e = std::exchange(h_.promise().error, nullptr)) {
            std::rethrow_exception(e);
        }
        return !h_.done();
    }
    Value Current() const override { return h_ ? h_.promise().current : Value(); }
    void Reset() override;
    bool Done() const noexcept { return !h_ || h_.done(); }

  private:
    Handle h_;
};

}  // namespace gh::lang

// Coroutine functions are declared as returning Ref<Coroutine>.
template <class... Args>
struct std::coroutine_traits<gh::lang::Ref<gh::lang::Coroutine>, Args...> {
    using promise_type = gh::lang::Coroutine::promise_type;
};
