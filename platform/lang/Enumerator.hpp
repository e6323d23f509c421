// The iterator and disposable interfaces. A host routine is an IEnumerator whose Current tells the
// engine what to wait for (lang/Coroutine.hpp writes one as a C++ coroutine).
//
// Interfaces do not derive from Object (Object.hpp): an implementer derives from Object and from them.
#pragma once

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
