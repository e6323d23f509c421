// The language library's stand-ins (see StandIn.hpp): types that shapes and host signatures name, with
// no state or behaviour. The worker task is a real type (Task.hpp, "Tasks.Task").
#pragma once

#include "platform/lang/StandIn.hpp"

namespace gh::lang {

// The status of an asynchronous operation, handed to its completion callback.
class AsyncResult : public StandIn<"Lang.AsyncResult"> {};

// The arguments of a socket operation's completion event.
class SocketOperationArgs : public StandIn<"Net.SocketOperationArgs"> {};

// The arguments of a timer's elapsed event.
class TimerElapsedArgs : public StandIn<"Timers.TimerElapsedArgs"> {};

// Registers the three above into `reflection` (vm::HostReflection::Global() in the host). Once per
// registry: a second call raises InvalidOperationError.
template <class Reflection>
void RegisterStandInTypes(Reflection& reflection) {
    RegisterStandIns<AsyncResult, SocketOperationArgs, TimerElapsedArgs>(reflection);
}

}  // namespace gh::lang
