// The stream helpers. Both check the stream before touching it; WriteMemoryStream empties first and
// only then looks at the array, so a null array leaves an empty stream behind.
#include "services/APIHelper.hpp"

#include "platform/lang/Error.hpp"

namespace gh::services {

namespace {
lang::MemoryStream& StreamOf(const lang::Ref<lang::MemoryStream>& ms, const char* method) {
    if (!ms) {
        throw lang::NullReferenceError(std::string("Failed to run '") + method + "': the stream is null.");
    }
    return *ms;
}
}  // namespace

void APIHelper::ClearMemoryStream(const lang::Ref<lang::MemoryStream>& ms) {
    lang::MemoryStream& stream = StreamOf(ms, "APIHelper.ClearMemoryStream");
    stream.SetLength(0);
    stream.SetPosition(0);
}

void APIHelper::WriteMemoryStream(const lang::Ref<lang::MemoryStream>& ms, const lang::Bytes& bytes) {
    lang::MemoryStream& stream = StreamOf(ms, "APIHelper.WriteMemoryStream");
    stream.SetLength(0);
    if (bytes.IsNull()) {
        throw lang::NullReferenceError("Failed to run 'APIHelper.WriteMemoryStream': the array is null.");
    }
    stream.Write(bytes.Span());
    stream.SetPosition(0);
}

void APIHelper::BeginSample(const lang::Text&) noexcept {}

}  // namespace gh::services
