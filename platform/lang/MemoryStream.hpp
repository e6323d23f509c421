// A growable in-memory byte stream. It owns its bytes (construction over an array copies it); the
// position may stand past the end, where reads give nothing and a write first zero-fills the gap.
// Lengths and positions are limited to 2^31 - 1 bytes. One owner: no operation is synchronised.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/lang/Bytes.hpp"
#include "platform/lang/Enumerator.hpp"
#include "platform/lang/Object.hpp"

namespace gh::lang {

class MemoryStream final : public Object, public IDisposable {
  public:
    static constexpr std::int64_t kMaxLength = 0x7fffffff;

    // An empty stream.
    MemoryStream() = default;
    // A stream holding a copy of `initial`, positioned at 0. Raises ArgumentNullError for null.
    explicit MemoryStream(const Bytes& initial);

    // Every operation below but ToArray and Dispose raises InvalidOperationError once disposed.

    std::int64_t Length() const;
    std::int64_t Position() const;
    // Raises ArgumentError for a position outside 0..kMaxLength.
    void SetPosition(std::int64_t position);
    // Truncates or zero-extends; a position past the new end moves to it. Raises ArgumentError for a
    // length outside 0..kMaxLength.
    void SetLength(std::int64_t length);

    // Copies up to `count` bytes at the position into buffer[offset..] and advances; returns the count
    // copied, 0 at or past the end. Raises ArgumentNullError for a null buffer, ArgumentError for a
    // negative offset or count or a range that does not fit the buffer.
    std::int32_t Read(const Bytes& buffer, std::int32_t offset, std::int32_t count);
    // As above, into the whole of `buffer`.
    std::size_t Read(std::span<std::uint8_t> buffer);
    // The byte at the position, advancing; -1 at or past the end.
    std::int32_t ReadByte();

    // Writes buffer[offset..offset+count) at the position (zero-filling any gap before it) and
    // advances. Raises as Read for the arguments, and IOError when the stream would pass kMaxLength
    // (nothing is written then).
    void Write(const Bytes& buffer, std::int32_t offset, std::int32_t count);
    void Write(std::span<const std::uint8_t> data);

    // A new array with a copy of the whole stream, whatever the position. Also valid after Dispose.
    Bytes ToArray() const;

    // Closes the stream; further calls to Dispose do nothing.
    void Dispose() override;

  private:
    void CheckOpen(const char* operation) const;

    std::vector<std::uint8_t> bytes_;
    std::int64_t position_ = 0;
    bool disposed_ = false;
};

}  // namespace gh::lang
