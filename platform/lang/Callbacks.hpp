// The language library's callback targets: the delegate types into which script functions are
// converted through a delegate convertor (see StandIn.hpp for CallbackTarget). Each names its
// script-visible type and its signature; the convertor wraps the generic delegate of the same
// parameters and result.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/lang/StandIns.hpp"
#include "platform/lang/Text.hpp"

namespace gh::lang {

// The shape name of "any script instance" (null passes), as the interpreter's value conversion knows
// it. Set to the interpreter's type word for script objects.
inline constexpr std::string_view kScriptObjectTypeName = "script";

namespace callbacks {

// The shape int(<script object>, <script object>).
inline const ShapeRef& ScriptObjectComparisonShape() {
    static const ShapeRef shape = std::make_shared<const Shape>(
        TypeDesc::Named("int"), std::vector<TypeDesc>{TypeDesc::Named(kScriptObjectTypeName),
                                                      TypeDesc::Named(kScriptObjectTypeName)});
    return shape;
}

// An asynchronous operation completed.
inline constexpr CallbackTarget<void(Ref<AsyncResult>)> kAsyncCompletion{"Lang.AsyncCompletion"};
// A socket operation's completion event: sender, arguments.
inline constexpr CallbackTarget<void(ObjectRef, Ref<SocketOperationArgs>)> kSocketOperationHandler{
    "Net.SocketOperationHandler"};
// A timer's elapsed event: sender, arguments.
inline constexpr CallbackTarget<void(ObjectRef, Ref<TimerElapsedArgs>)> kTimerElapsedHandler{
    "Timers.TimerElapsedHandler"};
// The body of a started thread.
inline constexpr CallbackTarget<void()> kThreadStart{"Threading.ThreadEntry"};
// Orders two script objects: negative, zero or positive (any int). The objects arrive as the
// interpreter's script-object handles; the shape names them by kScriptObjectTypeName, so a typed
// Delegate<Signature> view does not apply: invoke the erased delegate.
inline constexpr CallbackTarget<std::int32_t(ObjectRef, ObjectRef)> kScriptObjectComparison{
    "Lang.ScriptObjectComparison", &ScriptObjectComparisonShape};

}  // namespace callbacks
}  // namespace gh::lang
