// The protocol-buffers wire format: a bounds-checked reader over a byte span and an appending writer.
//
// Reader: every read checks the bytes left first, so no input makes it read out of bounds. Malformed
// input raises lang::FormatError and nothing else: "Failed to read <field> at offset <n>: <reason>.",
// the offset counted from the start of the outermost input. Varints are at most 10 bytes; field number 0,
// numbers above 2^29 - 1 and the wire types 6 and 7 are refused. Skipping an unknown field skips groups
// too, nested at most kMaxDepth deep.
//
// Writer: appends to a caller-owned vector; it never fails except for allocation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace gh::proto {

enum class WireType : std::uint8_t {
    Varint = 0,
    Fixed64 = 1,
    Len = 2,
    StartGroup = 3,
    EndGroup = 4,
    Fixed32 = 5
};

// Messages and groups nest at most this deep (the outermost message is depth 0).
inline constexpr int kMaxDepth = 64;
inline constexpr std::uint32_t kMaxFieldNumber = (1u << 29) - 1;

struct Tag {
    std::uint32_t number = 0;
    WireType type = WireType::Varint;
};

// What a read names in its error: the message's full name (may be empty) and the field's name (may be
// empty) and number (0 while the tag itself is read).
struct FieldLabel {
    std::string_view message;
    std::string_view field;
    std::uint32_t number = 0;
};

// Reads one message's bytes. The reader refers to the bytes: they must outlive it.
class WireReader {
  public:
    // `base`: the offset of bytes[0] in the outermost input (for error messages).
    explicit WireReader(std::span<const std::uint8_t> bytes, std::size_t base = 0) noexcept
        : bytes_(bytes), base_(base) {}

    bool AtEnd() const noexcept { return at_ == bytes_.size(); }
    // The offset of the next byte in the outermost input.
    std::size_t Offset() const noexcept { return base_ + at_; }

    // Each raises FormatError naming `label` and the offset where the read began.
    Tag ReadTag(std::string_view message);
    std::uint64_t ReadVarint(const FieldLabel& label);
    std::uint32_t ReadFixed32(const FieldLabel& label);
    std::uint64_t ReadFixed64(const FieldLabel& label);
    // The payload of a length-delimited field; the returned reader's offsets continue this one's.
    WireReader ReadLengthDelimited(const FieldLabel& label);
    // Skips the payload of a field whose tag was just read at `tagOffset` (a group up to its end tag).
    // `depth`: the nesting of the message holding the field.
    void Skip(const Tag& tag, const FieldLabel& label, int depth, std::size_t tagOffset);

    std::span<const std::uint8_t> Bytes() const noexcept { return bytes_; }

    // Raises FormatError: "Failed to read <label> at offset <offset>: <reason>."
    [[noreturn]] static void Fail(const FieldLabel& label, std::size_t offset, std::string_view reason);

  private:
    template <class T>
    T ReadFixed(const FieldLabel& label);

    std::span<const std::uint8_t> bytes_;
    std::size_t base_;
    std::size_t at_ = 0;
};

// Appends the wire form of values to `out`.
class WireWriter {
  public:
    explicit WireWriter(std::vector<std::uint8_t>& out) noexcept : out_(out) {}

    void Tag(std::uint32_t number, WireType type) {
        Varint((static_cast<std::uint64_t>(number) << 3) | static_cast<std::uint8_t>(type));
    }
    void Varint(std::uint64_t v) {
        while (v >= 0x80) {
            out_.push_back(static_cast<std::uint8_t>(v | 0x80));
            v >>= 7;
        }
        out_.push_back(static_cast<std::uint8_t>(v));
    }
    void Fixed32(std::uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            out_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        }
    }
    void Fixed64(std::uint64_t v) {
        for (int i = 0; i < 8; ++i) {
            out_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        }
    }
    void LengthDelimited(std::span<const std::uint8_t> payload) {
        Varint(payload.size());
        out_.insert(out_.end(), payload.begin(), payload.end());
    }
    // Starts a length-delimited payload whose length is not known yet: returns the mark to give to
    // EndLength once the payload has been appended.
    std::size_t BeginLength() const noexcept { return out_.size(); }
    // Inserts the length of everything appended since `mark` in front of it.
    void EndLength(std::size_t mark);

    std::vector<std::uint8_t>& Out() noexcept { return out_; }

  private:
    std::vector<std::uint8_t>& out_;
};

inline std::uint64_t ZigZag(std::int64_t v) noexcept {
    return (static_cast<std::uint64_t>(v) << 1) ^ static_cast<std::uint64_t>(v >> 63);
}
inline std::int64_t UnZigZag(std::uint64_t v) noexcept {
    return static_cast<std::int64_t>(v >> 1) ^ -static_cast<std::int64_t>(v & 1);
}

// Whether `text` is well-formed UTF-8 (no overlong forms, surrogates or code points past U+10FFFF).
// Returns the offset of the first bad byte, or text.size() when it is well-formed.
std::size_t FindInvalidUtf8(std::string_view text) noexcept;

}  // namespace gh::proto
