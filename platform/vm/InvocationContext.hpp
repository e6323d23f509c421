// An invocation context: begin for a script method, push the instance (for member methods) and the
// arguments in order, invoke, and the context is released when it goes out of scope, on every path. It
// holds its domain's lock from Begin to release, so a context is used by the thread that began it.
#pragma once

#include <mutex>
#include <vector>

#include "platform/lang/Value.hpp"
#include "platform/vm/DomainMutex.hpp"
#include "platform/vm/Method.hpp"

namespace gh::vm {

class InvocationContext {
  public:
    InvocationContext(InvocationContext&&) noexcept = default;
    InvocationContext& operator=(InvocationContext&&) = delete;
    ~InvocationContext() = default;

    // Pushes an object; a wrapper (IWrapper) pushes its script object instead.
    void PushObject(const lang::ObjectRef& o);
    void Push(const lang::Value& v);
    // Invokes with what was pushed: the first push is the instance of a member method. Raises what the
    // script raises; the pushed values are dropped afterwards.
    lang::Value Invoke();

  private:
    friend class Domain;
    InvocationContext(Ref<Domain> domain, Ref<Method> method);
    Ref<Domain> domain_;
    std::unique_lock<DomainMutex> lock_;
    Ref<Method> method_;
    std::vector<lang::Value> values_;
};

}  // namespace gh::vm
