// The iterator and disposable interfaces. A host routine is an IEnumerator whose Current tells the
// engine what to wait for (lang/Coroutine.hpp writes one as a C++ coroutine).
//
// Interfaces do not derive from Object (Object.hpp): an implementer derives from Object and from them.
#pragma once

#include <utility>
#include <vector>

#include "platform/lang/Object.hpp"
#include "platform/lang/Value.hpp"

namespace gh::lang {

class IDisposable {
  public:
    virtual ~IDisposable() = default;
    virtual void Dispose() = 0;
};

class IEnumerator {
  public:
    virtual ~IEnumerator() = default;
    // Advances; false when the sequence has ended. Errors of the step propagate to the caller.
    virtual bool MoveNext() = 0;
    // The value of the last successful MoveNext (null before the first).
    virtual Value Current() const = 0;
    // Back to the start; raises NotSupportedError where the sequence cannot restart.
    virtual void Reset() = 0;
};

// The iterator over the root object type that is also disposable. Its current value is the one
// IEnumerator::Current: an implementer writes one operation for both views.
class IEnumeratorOfObject : public IEnumerator, public IDisposable {};

}  // namespace gh::lang

namespace gh::lang {

// An iterator over a copy of a container's elements taken when it was made: later changes to the
// container do not reach it. Dispose does nothing.
class SnapshotEnumerator final : public Object, public IEnumeratorOfObject {
  public:
    explicit SnapshotEnumerator(std::vector<Value> items) : items_(std::move(items)) {}

    bool MoveNext() override {
        if (next_ >= items_.size()) {
            current_ = Value();
            return false;
        }
        current_ = items_[next_++];
        return true;
    }
    Value Current() const override { return current_; }
    void Reset() override {
        next_ = 0;
        current_ = Value();
    }
    void Dispose() override {}

  private:
    std::vector<Value> items_;
    std::size_t next_ = 0;
    Value current_;
};

}  // namespace gh::lang
