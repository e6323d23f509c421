/*
 * Pins down how MemoryStream behaves when bytes are read, written, cut, copied out and disposed
 * of. Reads and writes share one position, so the tests write text, move the position back, and
 * then check what comes out and where the position ends up. Two helpers carry the text in and out:
 * one writes at the current position, the other compares the whole content whatever the position.
 * Failed calls are checked for their error type and, in the table-driven cases, for leaving the
 * stream as it was.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/lang/Error.hpp"
#include "platform/lang/MemoryStream.hpp"

namespace gh::lang {
namespace {

// The explicit std::string copies the characters before the temporary array behind the view is
// destroyed. It also works after Dispose, because ToArray does.
std::string Contents(const MemoryStream& s) {
    return std::string(s.ToArray().AsStringView());
}

void WriteText(MemoryStream& s, std::string_view text) {
    Bytes b = Bytes::From(text);
    s.Write(b, 0, static_cast<std::int32_t>(b.Length()));
}

// Guards: reads advance and stop at the end; a partial read returns what was there.
TEST(MemoryStream, ReadsAdvanceAndStopAtTheEnd) {
    MemoryStream s;
    WriteText(s, "hello");
    EXPECT_EQ(s.Length(), 5);
    EXPECT_EQ(s.Position(), 5);
    s.SetPosition(0);
    Bytes buffer(6);
    // Fills buffer indexes 1 to 3 and leaves 0, 4 and 5 at zero; the position is then 3.
    EXPECT_EQ(s.Read(buffer, 1, 3), 3);
    // The length 6 is needed because a view built from the literal alone would end at its leading
    // zero byte.
    EXPECT_EQ(buffer.AsStringView(), std::string_view("\0hel\0\0", 6));
    EXPECT_EQ(s.ReadByte(), 'l');
    EXPECT_EQ(s.Read(buffer, 0, 6), 1);
    EXPECT_EQ(buffer.At(0), 'o');
    EXPECT_EQ(s.Read(buffer, 0, 6), 0);
    EXPECT_EQ(s.ReadByte(), -1);
    EXPECT_EQ(s.Position(), 5);
}

// Guards: a position past the end reads nothing, and a write there zero-fills the gap.
TEST(MemoryStream, WritePastTheEndZeroFillsTheGap) {
    MemoryStream s;
    s.SetPosition(3);
    EXPECT_EQ(s.Length(), 0) << "seeking must not grow the stream";
    EXPECT_EQ(s.ReadByte(), -1);
    WriteText(s, "ab");
    EXPECT_EQ(Contents(s), std::string("\0\0\0ab", 5));
    // Four bytes from position 1 end at 5, exactly the current length.
    s.SetPosition(1);
    WriteText(s, "XYZW");
    EXPECT_EQ(Contents(s), std::string("\0XYZW", 5)) << "an overwrite reaching the end must not grow past it";
    EXPECT_EQ(s.Position(), 5);
}

// Guards: truncation forgets bytes (regrowth reads zeros) and pulls a later position back.
TEST(MemoryStream, SetLengthTruncatesOrZeroExtends) {
    MemoryStream s;
    WriteText(s, "abcdef");
    s.SetLength(3);
    EXPECT_EQ(s.Position(), 3);
    s.SetLength(6);
    EXPECT_EQ(Contents(s), std::string("abc\0\0\0", 6));
    EXPECT_EQ(s.Position(), 3) << "extending must not move the position";
    // Position 1 lies inside the new length 2, so this cut must leave it alone.
    s.SetPosition(1);
    s.SetLength(2);
    EXPECT_EQ(s.Position(), 1);
    s.SetLength(0);
    EXPECT_EQ(s.Position(), 0);
    EXPECT_EQ(s.Read(Bytes(1), 0, 1), 0);
}

// Guards: the stream copies the bytes it starts over, and ToArray hands out a copy.
TEST(MemoryStream, OwnsItsBytes) {
    Bytes initial = Bytes::From(std::string_view("xyz"));
    MemoryStream s(initial);
    EXPECT_EQ(s.Position(), 0);
    EXPECT_EQ(s.Length(), 3);
    WriteText(s, "Q");
    EXPECT_EQ(initial.AsStringView(), "xyz");
    Bytes out = s.ToArray();
    out.At(1) = '!';
    EXPECT_EQ(Contents(s), "Qyz");
    // Braces keep this an expression; with parentheses the statement would parse as a declaration.
    EXPECT_THROW(MemoryStream{Bytes()}, ArgumentNullError);
}

// Guards: bad arguments raise argument errors and change nothing; an oversize write is an IOError.
TEST(MemoryStream, RejectsBadArguments) {
    const std::int32_t kMax = 0x7fffffff;
    struct Case {
        const char* what;
        std::function<void(MemoryStream&)> call;
    };
    const Bytes four(4);
    // The ranges are tested against a 4-byte buffer: offset 3 plus count 2 ends at 5, and offset 5
    // fails even with count 0. Adding kMax to itself does not fit in 32 bits, so an end computed
    // that way could not be relied on to reject the range.
    const Case argumentErrors[] = {
        {"read, negative offset", [&](MemoryStream& s) { s.Read(four, -1, 1); }},
        {"read, negative count", [&](MemoryStream& s) { s.Read(four, 0, -1); }},
        {"read, range past the buffer", [&](MemoryStream& s) { s.Read(four, 3, 2); }},
        {"read, offset past the buffer", [&](MemoryStream& s) { s.Read(four, 5, 0); }},
        {"write, overflowing range", [&](MemoryStream& s) { s.Write(four, kMax, kMax); }},
        {"write, negative offset", [&](MemoryStream& s) { s.Write(four, -1, 0); }},
        {"write, range past the buffer", [&](MemoryStream& s) { s.Write(four, 1, 4); }},
        {"negative position", [](MemoryStream& s) { s.SetPosition(-1); }},
        {"position past the limit", [](MemoryStream& s) { s.SetPosition(MemoryStream::kMaxLength + 1); }},
        {"negative length", [](MemoryStream& s) { s.SetLength(-1); }},
        {"length past the limit", [](MemoryStream& s) { s.SetLength(MemoryStream::kMaxLength + 1); }},
    };
    for (const Case& c : argumentErrors) {
        MemoryStream s;
        WriteText(s, "ab");
        EXPECT_THROW(c.call(s), ArgumentError) << c.what;
        EXPECT_EQ(Contents(s), "ab") << c.what;
        EXPECT_EQ(s.Position(), 2) << c.what;
    }

    MemoryStream s;
    EXPECT_THROW(s.Read(Bytes(), 0, 0), ArgumentNullError);
    EXPECT_THROW(s.Write(Bytes(), 0, 0), ArgumentNullError);
    EXPECT_NO_THROW(s.Write(four, 4, 0)) << "an empty range at the buffer's end is valid";
    // The limit itself is a valid position, and moving there leaves the length at 0. One more byte
    // would end past the limit.
    s.SetPosition(MemoryStream::kMaxLength);
    EXPECT_THROW(s.Write(four, 0, 1), IOError);
    EXPECT_EQ(s.Length(), 0);
}

// Guards: a disposed stream refuses use, yet still hands out its bytes, and disposing twice is harmless.
TEST(MemoryStream, DisposedStreamRefusesUse) {
    // The arguments are all valid, so only the disposed state can make these calls throw.
    // SetLength(0) or the write would alter "kept" if it got through.
    const std::function<void(MemoryStream&)> calls[] = {
        [](MemoryStream& s) { (void)s.Length(); },       [](MemoryStream& s) { (void)s.Position(); },
        [](MemoryStream& s) { s.SetPosition(0); },       [](MemoryStream& s) { s.SetLength(0); },
        [](MemoryStream& s) { s.Read(Bytes(1), 0, 1); }, [](MemoryStream& s) { s.ReadByte(); },
        [](MemoryStream& s) { WriteText(s, "x"); },
    };
    for (std::size_t i = 0; i < std::size(calls); ++i) {
        MemoryStream s;
        WriteText(s, "kept");
        s.Dispose();
        EXPECT_THROW(calls[i](s), InvalidOperationError) << "call " << i;
        s.Dispose();
        EXPECT_EQ(Contents(s), "kept");
    }
}

}  // namespace
}  // namespace gh::lang
