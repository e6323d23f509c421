// The packages' callback targets: the delegate types into which script functions are converted through
// a delegate convertor (see platform/lang/StandIn.hpp for CallbackTarget).
#pragma once

#include <cstdint>

#include "platform/engine/Shader.hpp"
#include "platform/lang/StandIn.hpp"
#include "platform/lang/Text.hpp"
#include "platform/packages/Skeletal.hpp"
#include "platform/packages/Ui.hpp"

namespace gh::packages {

namespace ui::callbacks {

using lang::CallbackTarget;
using lang::Ref;
using lang::Text;

// A UI object was created (asynchronous creation): the object.
inline constexpr CallbackTarget<void(Ref<Widget>)> kObjectCreated{"UI.WidgetCreatedHandler"};
// A UI event with its context.
inline constexpr CallbackTarget<void(Ref<EventInfo>)> kEventWithContext{"UI.EventHandler"};
// A UI event without arguments.
inline constexpr CallbackTarget<void()> kEventWithoutArguments{"UI.SimpleEventHandler"};
// A UI tween step or end, without arguments.
inline constexpr CallbackTarget<void()> kTweenWithoutArguments{"UI.TweenHandler"};
// A transition finished playing.
inline constexpr CallbackTarget<void()> kPlayComplete{"UI.PlayCompleteHandler"};
// Fills a list's item: item index, item.
inline constexpr CallbackTarget<void(std::int32_t, Ref<Widget>)> kListItemRenderer{"UI.ListItemFiller"};
// Names the resource of a list's item: item index, then the resource text (null for the default).
inline constexpr CallbackTarget<Text(std::int32_t)> kListItemProvider{"UI.ListItemSource"};
// A transition reached a hooked label.
inline constexpr CallbackTarget<void()> kTransitionHook{"UI.TransitionCue"};
// A UI tween step or end: the tween.
inline constexpr CallbackTarget<void(Ref<Tween>)> kTweenWithTweener{"UI.TweenStepHandler"};
// The package's settable shader lookup: shader name, then the engine shader (null when none).
inline constexpr CallbackTarget<Ref<engine::Shader>(Text)> kShaderLookup{"UI.ShaderLookup"};

}  // namespace ui::callbacks

namespace skeletal::callbacks {

// The package's generic listener, taken for its event object: event type text, event.
inline constexpr lang::CallbackTarget<void(lang::Text, lang::Ref<SkeletonEvent>)> kEventListener{
    "Skeletal.EventListener"};

}  // namespace skeletal::callbacks

namespace tween::callbacks {

// The tween package's callback (start, step, completion...), without arguments.
inline constexpr lang::CallbackTarget<void()> kCallback{"Tweens.TweenAction"};

}  // namespace tween::callbacks

}  // namespace gh::packages
