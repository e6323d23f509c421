// Script visibility of the bridges: registers their host classes with the process-wide host reflection.
#pragma once

namespace gh::bridges {

// Registers into vm::HostReflection::Global(), once per process (later calls return at once), after
// host::RegisterHostTypes() (which it calls first): "LifecycleAdapter" and "LifecycleAdapter.Adaptor"
// (derived from "Engine.Component", with the property ILInstance), and the latter's component factory
// (host::RegisterComponentType), the keep list's instantiations with "PreventCodeClip" and
// "Engine.AudioSource" (RegisterPreventCodeClip), and the serializer's classes (proto::RegisterProtoTypes).
// Raises InvalidOperationError when one of the names is taken already.
void RegisterBridgeTypes();

}  // namespace gh::bridges
