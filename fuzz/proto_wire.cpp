// Bytes walked by the protocol-buffers wire reader as a message of unknown fields: every tag read and its
// payload skipped, groups included. Malformed input raises FormatError; the reader never stands past
// the end of its input, and each field it accepts moves it forward.
#include "fuzz/FuzzSupport.hpp"
#include "fuzz/Targets.hpp"
#include "platform/lang/Error.hpp"
#include "platform/proto/Wire.hpp"

namespace gh::fuzz::proto_wire {

int FuzzOne(const std::uint8_t* data, std::size_t size) {
    proto::WireReader r(std::span(data, size));
    try {
        while (!r.AtEnd()) {
            const std::size_t at = r.Offset();
            const proto::Tag tag = r.ReadTag("fuzz");
            r.Skip(tag, {"fuzz", {}, tag.number}, 0, at);
            if (r.Offset() <= at || r.Offset() > size) {
                Fail("a field did not move the reader forward inside its input");
            }
        }
    } catch (const lang::FormatError&) {
        if (r.Offset() > size) {
            Fail("the reader stands past the end of its input");
        }
    }
    return 0;
}

}  // namespace gh::fuzz::proto_wire
