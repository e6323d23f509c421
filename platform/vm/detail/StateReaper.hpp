// Releasing a dropped domain's Lua state. Closing a state frees every object it holds, which for a large
// assembly takes a good part of a frame; a domain dropped on a thread with a synchronization context (the
// engine's main thread) therefore hands its state to one worker thread, which closes it there. Nothing runs
// in such a state any more: its host calls fail (the state no longer names a domain). The host objects its
// finalizers let go of, and the rest of the domain's state, are released on the dropping thread, from a
// callback posted to its context that runs once the close has finished. Without a context (tools, tests,
// process exit) the state closes at once.
#pragma once

#include <memory>
#include <vector>

#include <lua.hpp>

#include "platform/lang/Object.hpp"

namespace gh::vm::detail {

struct DomainState;
class LuaHeap;

// Closes `L`, whose memory `heap` holds: the heap drops the frees (its chunks go with it), and errors that
// finalizers raise meanwhile are plain Lua errors (a carried host error would outlive the state). Runs
// the state's finalizers on the calling thread.
void CloseState(lua_State* L, LuaHeap& heap);
// Whether `L` is being closed on the calling thread.
bool IsClosing(lua_State* L) noexcept;

// Hands `s` (whose state is open) to the worker when the calling thread has a synchronization context;
// returns false, leaving `s` as it is, when the caller must close it itself.
bool HandOverState(std::unique_ptr<DomainState>& s);
// Blocks until every state handed to the worker so far is closed (what they let go of is released by the
// posted callbacks, as always).
void WaitForReleasedStates();
// While the worker closes a state: where the host-object finalizers put the objects they let go of; null
// on any other thread.
std::vector<lang::ObjectRef>* DeferredReleases() noexcept;

}  // namespace gh::vm::detail
