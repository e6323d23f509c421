// The video player, as its event callbacks receive it. A stand-in (see platform/lang/StandIn.hpp): a
// type to name in shapes, with no state or behaviour; it plays nothing and raises no events.
#pragma once

#include "platform/lang/StandIn.hpp"

namespace gh::engine {

class VideoPlayer : public lang::StandIn<"Engine.VideoPlayer"> {};

}  // namespace gh::engine
