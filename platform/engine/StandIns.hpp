// The engine's stand-ins for delegate shapes (see platform/lang/StandIn.hpp): the video player, the
// shader and the audio clip. The engine log kind needs none: it crosses as "int" (Log.hpp); the asynchronous
// operation is a real type (AsyncOperation.hpp) that the host registers with the rest of the engine.
#pragma once

#include "platform/engine/AudioSource.hpp"
#include "platform/engine/Shader.hpp"
#include "platform/engine/VideoPlayer.hpp"
#include "platform/lang/StandIn.hpp"

namespace gh::engine {

// Registers "Engine.VideoPlayer", "Engine.Shader" and "Engine.AudioClip" into `reflection`
// (vm::HostReflection::Global() in the host). Once per registry: a second call raises InvalidOperationError.
template <class Reflection>
void RegisterStandInTypes(Reflection& reflection) {
    lang::RegisterStandIns<VideoPlayer, Shader, AudioClip>(reflection);
}

}  // namespace gh::engine
