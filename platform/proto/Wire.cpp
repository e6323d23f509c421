// The wire reader's checks and the writer's length prefix. Every read tests the bytes left before it
// touches one; a failure names the offset where the read began.
#include "platform/proto/Wire.hpp"

#include <algorithm>

#include "platform/lang/Error.hpp"

namespace gh::proto {

namespace {

// Builds the subject of an error text from whichever parts the label has. Message "A.B", field
// "id", number 3 gives "'A.B.id' field 3"; without a field name it is "'A.B' field 3", and number
// 0 gives "'A.B' tag". A field name is used only when the message name is there too.
std::string Describe(const FieldLabel& label) {
    std::string what;
    if (!label.message.empty()) {
        what = "'" + std::string(label.message);
        what += label.field.empty() ? "'" : "." + std::string(label.field) + "'";
        what += " ";
    }
    what += label.number == 0 ? std::string("tag") : "field " + std::to_string(label.number);
    return what;
}

}  // namespace

void WireReader::Fail(const FieldLabel& label, std::size_t offset, std::string_view reason) {
    throw lang::FormatError("Failed to read " + Describe(label) + " at offset " + std::to_string(offset) +
                            ": " + std::string(reason) + ".");
}

// Collects seven bits per byte, lowest group first, until a byte without the top bit: AC 02 gives
// 0x2C + (2 << 7) = 300. Zero padding is accepted, so 80 00 reads as 0. After a failure the
// position stays where reading stopped; only the reported offset goes back to the start.
std::uint64_t WireReader::ReadVarint(const FieldLabel& label) {
    const std::size_t start = at_;
    std::uint64_t v = 0;
    for (int i = 0; i < 10; ++i) {
        if (at_ == bytes_.size()) {
            Fail(label, base_ + start, "the varint runs past the end");
        }
        const std::uint8_t b = bytes_[at_++];
        // Nine bytes supply 63 bits, so the tenth may add only bit 63: its value must be 0 or 1.
        // This also rejects a tenth byte with the continuation bit, which is why the loop cannot
        // run out.
        if (i == 9 && b > 1) {
            Fail(label, base_ + start,
                 b & 0x80 ? "the varint is longer than 10 bytes" : "the varint is longer than 64 bits");
        }
        v |= static_cast<std::uint64_t>(b & 0x7f) << (7 * i);
        if (b < 0x80) {
            return v;
        }
    }
    return v;  // not reached: the tenth byte ends the loop or fails
}

// Splits the key into the number (upper bits) and the wire type (low three bits): 0x1A is 26, so
// number 3 and type 2 (Len). The label carries number 0, which makes errors say "tag" until a
// usable number is known.
Tag WireReader::ReadTag(std::string_view message) {
    const std::size_t start = at_;
    const FieldLabel label{message, {}, 0};
    const std::uint64_t key = ReadVarint(label);
    const std::uint64_t number = key >> 3;
    const auto type = static_cast<std::uint8_t>(key & 7);
    if (number == 0) {
        Fail(label, base_ + start, "field number 0 is not allowed");
    }
    // Compared while still 64 bits wide. Narrowing first would turn the number 2^32 + 1 into field
    // 1.
    if (number > kMaxFieldNumber) {
        Fail(label, base_ + start, "field number " + std::to_string(number) + " is past 2^29 - 1");
    }
    if (type > 5) {
        Fail({message, {}, static_cast<std::uint32_t>(number)}, base_ + start,
             "wire type " + std::to_string(type) + " does not exist");
    }
    return {static_cast<std::uint32_t>(number), static_cast<WireType>(type)};
}

template <class T>
T WireReader::ReadFixed(const FieldLabel& label) {
    // The position never passes the size, so the subtraction cannot wrap. The test comes before
    // any byte is taken, so a failure leaves the position alone.
    if (bytes_.size() - at_ < sizeof(T)) {
        Fail(label, base_ + at_, "the " + std::to_string(8 * sizeof(T)) + "-bit value runs past the end");
    }
    T v = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        // Shifting puts the first byte lowest whatever the host's byte order: 01 02 00 00 gives
        // 513.
        v |= static_cast<T>(bytes_[at_ + i]) << (8 * i);
    }
    at_ += sizeof(T);
    return v;
}

std::uint32_t WireReader::ReadFixed32(const FieldLabel& label) {
    return ReadFixed<std::uint32_t>(label);
}

std::uint64_t WireReader::ReadFixed64(const FieldLabel& label) {
    return ReadFixed<std::uint64_t>(label);
}

WireReader WireReader::ReadLengthDelimited(const FieldLabel& label) {
    const std::size_t start = at_;
    const std::uint64_t length = ReadVarint(label);
    // The length is compared with what is left rather than added to the position, because a length
    // near 2^64 would wrap the sum and pass.
    if (length > bytes_.size() - at_) {
        Fail(label, base_ + start,
             "the length " + std::to_string(length) + " runs past the end (" +
                 std::to_string(bytes_.size() - at_) + " bytes left)");
    }
    // The inner reader sees the payload alone, so its AtEnd is the end of the nested message. Its
    // base is the payload's place in the outermost input: with base 0, a one-byte length at offset
    // 5 gives an inner reader that starts at 6.
    WireReader inner(bytes_.subspan(at_, static_cast<std::size_t>(length)), base_ + at_);
    at_ += static_cast<std::size_t>(length);
    return inner;
}

// Reads a payload with the ordinary checked reads and drops the result, so a skipped field meets
// the same bounds checks as a known one. Groups have no length, so they are walked tag by tag,
// with recursion for each field inside.
void WireReader::Skip(const Tag& tag, const FieldLabel& label, int depth, std::size_t tagOffset) {
    switch (tag.type) {
        case WireType::Varint:
            ReadVarint(label);
            return;
        case WireType::Fixed64:
            ReadFixed64(label);
            return;
        case WireType::Fixed32:
            ReadFixed32(label);
            return;
        case WireType::Len:
            ReadLengthDelimited(label);
            return;
        case WireType::EndGroup:
            // The group loop below consumes the end tags of its own groups, so one that arrives
            // here was met with no group open.
            Fail(label, tagOffset, "an end-group tag has no group to end");
        case WireType::StartGroup: {
            const std::size_t start = tagOffset;
            // The group counts as one level below its holder: in a message at depth 63 a group is
            // still allowed (64), but a group inside that one is refused. The limit also bounds
            // the recursion.
            if (depth + 1 > kMaxDepth) {
                Fail(label, start, "groups nest deeper than " + std::to_string(kMaxDepth));
            }
            for (;;) {
                if (AtEnd()) {
                    Fail(label, start, "the group has no end tag");
                }
                // Taken before ReadTag moves on, so errors about the inner field or a wrong end
                // tag point at that tag.
                const std::size_t innerOffset = Offset();
                const Tag inner = ReadTag(label.message);
                if (inner.type == WireType::EndGroup) {
                    if (inner.number != tag.number) {
                        Fail({label.message, {}, inner.number}, innerOffset,
                             "the end-group tag does not match group " + std::to_string(tag.number));
                    }
                    return;
                }
                Skip(inner, {label.message, {}, inner.number}, depth + 1, innerOffset);
            }
        }
    }
}

// The payload is already in place, so the prefix is inserted at the mark and the payload moves up.
// Nested lengths must be closed innermost first: the inner prefix then counts in the outer length,
// and the outer mark, lying before the insertion, stays right.
void WireWriter::EndLength(std::size_t mark) {
    const std::uint64_t length = out_.size() - mark;
    std::uint8_t prefix[10];
    std::size_t n = 0;
    std::uint64_t v = length;
    while (v >= 0x80) {
        // The cast keeps the low eight bits, with the top one set to say that more follow: 300
        // becomes AC, then 02. Ten bytes are enough for 64 bits at seven a byte.
        prefix[n++] = static_cast<std::uint8_t>(v | 0x80);
        v >>= 7;
    }
    prefix[n++] = static_cast<std::uint8_t>(v);
    out_.insert(out_.begin() + static_cast<std::ptrdiff_t>(mark), prefix, prefix + n);
}

// Steps over one whole sequence at a time. A broken or cut sequence is reported at its lead byte:
// for 61 E2 82 the result is 1.
std::size_t FindInvalidUtf8(std::string_view text) noexcept {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t len = 0;
        unsigned char lo = 0x80, hi = 0xbf;  // bounds of the second byte
        // C0 and C1 are left out since they could only start overlong forms of ASCII.
        if (c >= 0xc2 && c <= 0xdf) {
            len = 2;
        } else if (c >= 0xe0 && c <= 0xef) {
            len = 3;
            // After E0 a second byte below A0 would be overlong; after ED one above 9F would give
            // a surrogate (ED A0 80 is U+D800).
            lo = c == 0xe0 ? 0xa0 : 0x80;
            hi = c == 0xed ? 0x9f : 0xbf;
        } else if (c >= 0xf0 && c <= 0xf4) {
            len = 4;
            // After F0 a second byte below 90 would be overlong; after F4 one above 8F would pass
            // U+10FFFF (F4 90 80 80 is U+110000).
            lo = c == 0xf0 ? 0x90 : 0x80;
            hi = c == 0xf4 ? 0x8f : 0xbf;
        } else {
            return i;
        }
        // The length test must come first: it keeps the reads of the second byte and of those in
        // the loop below inside the text.
        if (n - i < len || s[i + 1] < lo || s[i + 1] > hi) {
            return i;
        }
        for (std::size_t k = 2; k < len; ++k) {
            if ((s[i + k] & 0xc0) != 0x80) {
                return i;
            }
        }
        i += len;
    }
    return n;
}

}  // namespace gh::proto
