// The stream's bytes are one vector whose size is the stream's length (its capacity grows by the
// vector's doubling). Shrinking and regrowing always passes through resize, so bytes beyond a
// truncation never reappear: a regrown range reads as zeros. The position is kept apart from the
// vector and may exceed its size.
#include "platform/lang/MemoryStream.hpp"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/lang/Error.hpp"

namespace gh::lang {

namespace {

// The span buffer[offset, offset + count) after the argument checks of Read and Write.
std::span<std::uint8_t> Range(const Bytes& buffer, std::int32_t offset, std::int32_t count,
                              const char* operation) {
    // Null is tested first, so a null buffer is reported as such whatever the offset and count
    // are.
    ThrowIfNull(buffer.IsNull(), "buffer");
    // The signs are checked before the casts below, where -1 would become a huge unsigned value.
    // When both are negative, the message names the offset.
    if (offset < 0 || count < 0) {
        throw ArgumentError(std::string("Failed to ") + operation + " memory stream '" +
                            (offset < 0 ? "offset" : "count") +
                            "': " + std::to_string(offset < 0 ? offset : count) + " is negative.");
    }
    const std::size_t length = buffer.Length();
    // Subtracting instead of adding offset and count is sound because the first test has already
    // shown offset <= length. With length 10 and offset 8, count 3 raises (3 > 2); offset 10 with
    // count 0 passes and gives an empty span.
    if (static_cast<std::size_t>(offset) > length ||
        static_cast<std::size_t>(count) > length - static_cast<std::size_t>(offset)) {
        throw ArgumentError(std::string("Failed to ") + operation + " memory stream 'count': offset " +
                            std::to_string(offset) + " and count " + std::to_string(count) +
                            " pass the end of the " + std::to_string(length) + "-byte buffer.");
    }
    return buffer.Span().subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(count));
}

// Both bounds are allowed. Write relies on position_ staying within them when it computes the room
// left.
void CheckRange(std::int64_t value, const char* what) {
    if (value < 0 || value > MemoryStream::kMaxLength) {
        throw ArgumentError(std::string("Failed to set memory stream ") + what + " '" +
                            std::to_string(value) + "': it must be within 0.." +
                            std::to_string(MemoryStream::kMaxLength) + ".");
    }
}

}  // namespace

MemoryStream::MemoryStream(const Bytes& initial) {
    ThrowIfNull(initial.IsNull(), "initial");
    const auto data = initial.Span();
    bytes_.assign(data.begin(), data.end());
}

void MemoryStream::CheckOpen(const char* operation) const {
    if (disposed_) {
        throw InvalidOperationError(std::string("Failed to ") + operation +
                                    " memory stream: the stream is disposed.");
    }
}

std::int64_t MemoryStream::Length() const {
    CheckOpen("read the length of");
    return static_cast<std::int64_t>(bytes_.size());
}

std::int64_t MemoryStream::Position() const {
    CheckOpen("read the position of");
    return position_;
}

void MemoryStream::SetPosition(std::int64_t position) {
    CheckOpen("seek in");
    CheckRange(position, "position");
    // Moving past the end does not grow bytes_; only a later write does. With length 4 and
    // position 10, writing 2 bytes gives length 12, with bytes 4 to 9 zero.
    position_ = position;
}

void MemoryStream::SetLength(std::int64_t length) {
    CheckOpen("set the length of");
    CheckRange(length, "length");
    bytes_.resize(static_cast<std::size_t>(length));
    // The clamp uses the new length even when the stream grows: from size 4 and position 12,
    // length 10 moves the position to 10, while length 20 leaves it at 12.
    position_ = std::min(position_, length);
}

std::int32_t MemoryStream::Read(const Bytes& buffer, std::int32_t offset, std::int32_t count) {
    CheckOpen("read");
    // The narrowing cannot lose anything: the result is at most count.
    return static_cast<std::int32_t>(Read(Range(buffer, offset, count, "read")));
}

std::size_t MemoryStream::Read(std::span<std::uint8_t> buffer) {
    CheckOpen("read");
    const auto length = static_cast<std::int64_t>(bytes_.size());
    // Without this return, a position past the end would make the difference below negative and
    // its cast huge.
    if (position_ >= length) {
        return 0;
    }
    const std::size_t n = std::min(buffer.size(), static_cast<std::size_t>(length - position_));
    if (n > 0) {
        std::memcpy(buffer.data(), bytes_.data() + position_, n);
    }
    position_ += static_cast<std::int64_t>(n);
    return n;
}

std::int32_t MemoryStream::ReadByte() {
    CheckOpen("read");
    if (position_ >= static_cast<std::int64_t>(bytes_.size())) {
        return -1;
    }
    // The byte widens to 0..255, so it cannot be confused with the -1 above.
    return bytes_[static_cast<std::size_t>(position_++)];
}

void MemoryStream::Write(const Bytes& buffer, std::int32_t offset, std::int32_t count) {
    CheckOpen("write");
    Write(Range(buffer, offset, count, "write"));
}

void MemoryStream::Write(std::span<const std::uint8_t> data) {
    CheckOpen("write");
    // This precedes any change, so a refused write leaves both bytes and position as they were.
    if (static_cast<std::uint64_t>(data.size()) > static_cast<std::uint64_t>(kMaxLength - position_)) {
        throw IOError("Failed to write memory stream: " + std::to_string(data.size()) + " bytes at " +
                      std::to_string(position_) + " would pass the limit of " + std::to_string(kMaxLength) +
                      " bytes.");
    }
    const auto end = static_cast<std::size_t>(position_) + data.size();
    // Growth only: 3 bytes at position 4 of a 10-byte stream end at 7 and keep the tail.
    if (end > bytes_.size()) {
        bytes_.resize(end);  // zero-fills any gap between the old end and the position
    }
    if (!data.empty()) {
        std::memmove(bytes_.data() + position_, data.data(), data.size());
    }
    position_ = static_cast<std::int64_t>(end);
}

Bytes MemoryStream::ToArray() const {
    return Bytes(bytes_);
}

void MemoryStream::Dispose() {
    // Only the flag changes; bytes_ is kept, which ToArray depends on.
    disposed_ = true;
}

}  // namespace gh::lang
