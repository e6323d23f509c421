// Registration of the packages' stand-ins (Ui.hpp, Skeletal.hpp) with host reflection. The tween
// package has no types of its own, only a callback target (Callbacks.hpp).
#pragma once

#include "platform/lang/StandIn.hpp"
#include "platform/packages/Skeletal.hpp"
#include "platform/packages/Ui.hpp"

namespace gh::packages {

// Registers "UI.Texture", "UI.PackageEntry", "UI.Widget", "UI.EventInfo", "UI.Tween",
// "UI.UIPageController" and "Skeletal.SkeletonEvent" into `reflection` (vm::HostReflection::Global() in the
// host). Once per registry: a second call raises InvalidOperationError.
template <class Reflection>
void RegisterStandInTypes(Reflection& reflection) {
    lang::RegisterStandIns<ui::Texture, ui::PackageEntry, ui::Widget, ui::EventInfo, ui::Tween,
                           ui::UIPageController, skeletal::SkeletonEvent>(reflection);
}

}  // namespace gh::packages
