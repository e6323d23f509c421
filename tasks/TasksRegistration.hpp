// Script visibility of the tasks: "Main.MEnumerator", "Main.MAsyncTask" and "Main.MURLRequest", the
// parameter pair "Main.TextPair" with its array "Main.TextPair[]", and the shipped-assets directory as
// "Engine.Application.ShippedAssetsPath" (read-only).
//
// Callbacks from scripts: a script function passed to AddOnFinished or RemoveOnFinished is always the
// callback without argument (the first overload takes every function; the shape "void()" needs no
// registration). The overloads taking the task ("void(Main.MAsyncTask)") serve host delegates, which
// pass through the task-callback cast (MAsyncTask::ToTaskCallback). A progress callback needs the
// domain's delegate registry to know "void(float)".
//
// The typed variants are generic methods with the type argument first: `task:Start(T, false)`. The cast
// to T comes after the effect and succeeds only for a host class the task is an instance of.
// `request:FromJson(T)` decodes Text into a T (MURLRequest::FromJson).
#pragma once

namespace gh::tasks {

// Registers into vm::HostReflection::Global(), once per process (later calls return at once). Needs the
// host's types (host::RegisterHostTypes) first; calls it itself.
void RegisterTaskTypes();

}  // namespace gh::tasks
