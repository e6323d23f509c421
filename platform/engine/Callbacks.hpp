// The engine's callback targets: the delegate types into which script functions are converted through
// a delegate convertor (see platform/lang/StandIn.hpp for CallbackTarget). The log kind crosses as its
// int value (Log.hpp).
#pragma once

#include <cstdint>

#include "platform/engine/StandIns.hpp"
#include "platform/lang/Text.hpp"

namespace gh::engine::callbacks {

// The device runs low on memory.
inline constexpr lang::CallbackTarget<void()> kLowMemory{"Engine.LowMemoryHandler"};
// A video player's event (prepared, started, finished...): the player.
inline constexpr lang::CallbackTarget<void(lang::Ref<VideoPlayer>)> kVideoPlayerEvent{
    "Engine.VideoPlayerHandler"};
// A log line: message text, stack-trace text, log kind (a LogLevel value).
inline constexpr lang::CallbackTarget<void(lang::Text, lang::Text, std::int32_t)> kLogMessage{
    "Engine.LogMessageHandler"};
// The advertising identifier arrived: identifier text, tracking-enabled flag, error text.
inline constexpr lang::CallbackTarget<void(lang::Text, bool, lang::Text)> kAdvertisingIdentifier{
    "Engine.AdvertisingIdHandler"};

}  // namespace gh::engine::callbacks
