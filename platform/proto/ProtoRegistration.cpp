// The serializer's script-visible classes: the memory stream that its entry points take, the lists that
// repeated fields read into, and the entry points.
#include <mutex>

#include "platform/proto/Serializer.hpp"
#include "platform/vm/Collections.hpp"
#include "platform/vm/HostReflection.hpp"

namespace gh::proto {

// Makes the serializer callable from scripts by registering list types for repeated scalars, the
// memory stream and the two entry points with the global host reflection. The once_flag guards the
// whole body, so later calls return without registering again, and concurrent ones wait for the
// first. The element types registered here are among those NewList creates in the serializer.
void RegisterProtoTypes() {
    static std::once_flag once;
    std::call_once(once, [] {
        vm::RegisterCollectionTypes();
        vm::RegisterListType<std::int64_t>();
        vm::RegisterListType<std::uint32_t>();
        vm::RegisterListType<std::uint64_t>();
        vm::RegisterListType<float>();
        vm::RegisterListType<double>();
        vm::RegisterListType<bool>();
        vm::HostReflection& r = vm::HostReflection::Global();
        using MS = lang::MemoryStream;
        // An existing registration under this name is kept, and it then decides which members
        // scripts see. The casts below pick one overload each, since Read and Write also accept a
        // byte vector.
        if (!r.Contains("IO.MemoryStream")) {
            r.Register<MS>("IO.MemoryStream")
                .Constructor<>()
                .Constructor<lang::Bytes>()
                .Property("Length", &MS::Length)
                .Property("Position", &MS::Position, &MS::SetPosition)
                .Method("SetLength", &MS::SetLength)
                .Method("Read",
                        static_cast<std::int32_t (MS::*)(const lang::Bytes&, std::int32_t, std::int32_t)>(
                            &MS::Read))
                .Method("Write",
                        static_cast<void (MS::*)(const lang::Bytes&, std::int32_t, std::int32_t)>(&MS::Write))
                .Method("ToArray", &MS::ToArray);
        }
        r.Register<Serializer>("ProtoBuf.Serializer")
            .Method("Serialize", &Serializer::Serialize)
            .Method("Deserialize", &Serializer::Deserialize);
    });
}

}  // namespace gh::proto
