// The skeletal-animation package's stand-in (see platform/lang/StandIn.hpp): its event object, with no
// state or behaviour.
#pragma once

#include "platform/lang/StandIn.hpp"

namespace gh::packages::skeletal {

// An event that an animation fires at a keyed time, handed to the package's listeners.
class SkeletonEvent : public lang::StandIn<"Skeletal.SkeletonEvent"> {};

}  // namespace gh::packages::skeletal
