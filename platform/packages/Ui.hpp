// The UI package's stand-ins (see platform/lang/StandIn.hpp): the types its callbacks and the host's
// delegate shapes name, with no state or behaviour. They draw nothing and raise no events.
#pragma once

#include "platform/lang/StandIn.hpp"

namespace gh::packages::ui {

// A texture of the UI package.
class Texture : public lang::StandIn<"UI.Texture"> {};

// One item of a UI package (an image, a component, a sound...).
class PackageEntry : public lang::StandIn<"UI.PackageEntry"> {};

// A UI object: the base of everything the package shows.
class Widget : public lang::StandIn<"UI.Widget"> {};

// The context of a UI event, handed to its listeners.
class EventInfo : public lang::StandIn<"UI.EventInfo"> {};

// A running tween of the UI package (its tweener).
class Tween : public lang::StandIn<"UI.Tween"> {};

// The controller of a UI page: what shows and hides one page of the package's screens.
class UIPageController : public lang::StandIn<"UI.UIPageController"> {};

}  // namespace gh::packages::ui
