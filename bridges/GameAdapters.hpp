// Adaptors through which script objects stand in for host interfaces: a script iterator handed to a routine
// or a script asynchronous state machine handed to the asynchronous-method builder. Each adaptor names the
// host types that script classes implement and makes the wrapper that the domain keeps as such an object's
// host-side object; every host call on a wrapper is forwarded to a script method found by name.
//
// - StepperAdapter: the generic iterator, the iterator and the disposable interfaces. Its wrapper looks up
//   each of its four operations at its first call, once: current value ("get_Current", else
//   "Collections.IEnumerator.get_Current"), dispose ("Dispose", else "Lang.IDisposable.Dispose"), move
//   next ("MoveNext") and reset ("Reset"). A missing method yields null, nothing, false, nothing.
// - AsyncMachineInheritanceAdaptor: the asynchronous state machine interface. Its wrapper looks up
//   "MoveNext" (0 parameters) and "SetStateMachine" (1) at construction and calls them through an
//   invocation context; a missing one fails each of its calls with the domain's InvalidOperationError.
// - IteratorAdapter: the iterator interface, through three method descriptors shared by all its wrappers.
//   Registered by nothing: it claims the iterator interface, which StepperAdapter holds.
//
// Wrappers refer to their script object and domain without keeping either alive (ScriptObject.hpp). A
// wrapper without them (made by its parameterless constructor) raises NullReferenceError at its first
// forwarded call. Errors of script methods propagate unchanged. A wrapper serves one thread at a time.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/lang/AsyncMethod.hpp"
#include "platform/lang/Enumerator.hpp"
#include "platform/vm/Adaptor.hpp"
#include "platform/vm/Domain.hpp"
#include "platform/vm/HostReflection.hpp"

namespace gh::bridges {

class StepperAdapter final : public vm::Adaptor {
  public:
    class Adaptor final : public lang::Object, public lang::IEnumeratorOfObject, public vm::IWrapper {
      public:
        static constexpr std::string_view kTypeName = "GameAdapters.StepperAdapter.Adaptor";

        Adaptor() = default;
        Adaptor(const lang::Ref<vm::Domain>& domain, const lang::Ref<vm::ScriptObject>& object);

        lang::Text ToString() const override;
        lang::Value Current() const override;
        void Dispose() override;
        // The script's flag; NullReferenceError for a null result, InvalidCastError for any other kind.
        bool MoveNext() override;
        void Reset() override;
        lang::Ref<vm::ScriptObject> ILInstance() const override { return instance.Get(); }

      private:
        // One operation's lookup: at the first call, once, whatever it finds.
        struct Lookup {
            lang::Ref<vm::Method> method;
            bool got = false;
        };
        // Looks `op` up on the first call (the second name only when the first finds nothing) and invokes
        // it; `found` tells whether there was a method to call.
        lang::Value Forward(Lookup& op, const char* name, const char* explicitName, bool& found) const;

      public:
        // What a routine's step reads (the link, the two lookups, the domain) is declared first, so it
        // shares the fewest cache lines with the vtable pointers.
        vm::ScriptObjectLink instance;

      private:
        mutable Lookup mMoveNextMethod;
        mutable Lookup mCurrentMethod;

      public:
        std::weak_ptr<vm::Domain> appdomain;

      private:
        mutable Lookup mDisposeMethod;
        mutable Lookup mResetMethod;
    };

    std::string BaseTypeName() const override { return {}; }
    // A new list on every request.
    std::vector<std::string> BaseTypeNames() const override;
    std::string WrapperTypeName() const override { return std::string(Adaptor::kTypeName); }
    lang::ObjectRef CreateWrapper(const lang::Ref<vm::Domain>& domain,
                                  const lang::Ref<vm::ScriptObject>& instance) override;
};

class AsyncMachineInheritanceAdaptor final : public vm::Adaptor {
  public:
    class AsyncMachineAdaptor final : public lang::Object,
                                      public lang::IAsyncStateMachine,
                                      public vm::IWrapper {
      public:
        static constexpr std::string_view kTypeName =
            "GameAdapters.AsyncMachineInheritanceAdaptor.AsyncMachineAdaptor";

        AsyncMachineAdaptor() = default;
        // Looks both methods up. Raises NullReferenceError for a null script object.
        AsyncMachineAdaptor(const lang::Ref<vm::Domain>& domain, const lang::Ref<vm::ScriptObject>& object);

        lang::Text ToString() const override;
        void MoveNext() override;
        // Passes `machine` on; a wrapper goes as its script object.
        void SetStateMachine(lang::Ref<lang::IAsyncStateMachine> machine) override;
        lang::Ref<vm::ScriptObject> ILInstance() const override { return instance_.Get(); }

      private:
        // Begins a context for `method`, pushes the script object and `argument` (when given), invokes.
        void Call(const lang::Ref<vm::Method>& method, const lang::ObjectRef* argument);

        std::weak_ptr<vm::Domain> _appDomain;
        vm::ScriptObjectLink instance_;
        lang::Ref<vm::Method> _mMoveNext;
        lang::Ref<vm::Method> _mSetStateMachine;
    };

    std::string BaseTypeName() const override;
    std::string WrapperTypeName() const override { return std::string(AsyncMachineAdaptor::kTypeName); }
    lang::ObjectRef CreateWrapper(const lang::Ref<vm::Domain>& domain,
                                  const lang::Ref<vm::ScriptObject>& instance) override;
};

class IteratorAdapter final : public vm::Adaptor {
  public:
    class Adapter final : public lang::Object, public lang::IEnumerator, public vm::IWrapper {
      public:
        static constexpr std::string_view kTypeName = "GameAdapters.IteratorAdapter.Adapter";

        Adapter() = default;
        Adapter(const lang::Ref<vm::Domain>& domain, const lang::Ref<vm::ScriptObject>& object);

        lang::Text ToString() const override;
        bool MoveNext() override;
        lang::Value Current() const override;
        void Reset() override;
        lang::Ref<vm::ScriptObject> ILInstance() const override { return instance.Get(); }

        vm::ScriptObjectLink instance;
        std::weak_ptr<vm::Domain> appdomain;  // serves the text conversion only
    };

    std::string BaseTypeName() const override;
    std::string WrapperTypeName() const override { return std::string(Adapter::kTypeName); }
    lang::ObjectRef CreateWrapper(const lang::Ref<vm::Domain>& domain,
                                  const lang::Ref<vm::ScriptObject>& instance) override;
};

// Registers the three adaptors and their wrappers under "GameAdapters" with `r` (each wrapper derived from
// the interface it stands for, so its members are the interface's). Once per registry.
void RegisterGameAdapters(vm::HostReflection& r);

}  // namespace gh::bridges
