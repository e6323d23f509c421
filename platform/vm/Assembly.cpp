// A bare Lua state compiles the source and lua_dump writes the chunk into a vector. The chunk sequence
// reader checks every length against what is left before it makes a view.
#include "platform/vm/Assembly.hpp"

#include <lua.hpp>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/lang/Error.hpp"
#include "platform/vm/Errors.hpp"

namespace gh::vm {

// Loads the source without running it, so the state needs no libraries. The owning pointer closes
// the state on every way out, exceptions included.
lang::Bytes CompileAssembly(std::string_view source, std::string_view chunkName, bool stripDebug) {
    std::unique_ptr<lua_State, void (*)(lua_State*)> L(luaL_newstate(), &lua_close);
    if (!L) {
        throw lang::InvalidOperationError("Failed to compile assembly: Lua has no memory.");
    }
    // The leading "=" makes Lua show the rest of the name as it is in messages, instead of quoting
    // it as source text.
    std::string name = "=" + std::string(chunkName);
    // Mode "t" accepts text only, so a source that is already a binary chunk is refused with an
    // error.
    if (luaL_loadbufferx(L.get(), source.data(), source.size(), name.c_str(), "t") != LUA_OK) {
        // Copied into a string of its own because Lua's text belongs to the state, which closes
        // while the exception leaves.
        std::string message = lua_tostring(L.get(), -1);
        throw ScriptError("Failed to compile assembly '" + std::string(chunkName) + "': " + message + ".", "",
                          std::string(chunkName));
    }
    std::vector<std::uint8_t> out;
    // Lua hands over the chunk in pieces, so each call appends. Returning 0 tells Lua to go on.
    // The vector comes in through the user pointer because a C callback cannot capture.
    auto writer = [](lua_State*, const void* p, std::size_t n, void* ud) {
        auto* v = static_cast<std::vector<std::uint8_t>*>(ud);
        v->insert(v->end(), static_cast<const std::uint8_t*>(p), static_cast<const std::uint8_t*>(p) + n);
        return 0;
    };
    lua_dump(L.get(), writer, &out, stripDebug ? 1 : 0);
    return lang::Bytes(std::move(out));
}

namespace {

// Writes the low byte first, the order in which ReadU32 puts the value together: 300 becomes 2C 01
// 00 00.
void AppendU32(std::vector<std::uint8_t>& out, std::size_t value) {
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<std::uint8_t>(value >> shift));
    }
}

// Reads a little-endian u32 at `at`, moving it on; raises FormatError past the end.
std::uint32_t ReadU32(std::span<const std::uint8_t> bytes, std::size_t& at) {
    if (bytes.size() - at < 4) {
        throw lang::FormatError("Failed to read chunk sequence: it ends inside a length.");
    }
    std::uint32_t value = 0;
    // Goes from the last byte to the first, so the first one ends up lowest.
    for (int i = 3; i >= 0; --i) {
        value = (value << 8) | bytes[at + static_cast<std::size_t>(i)];
    }
    at += 4;
    return value;
}

// Reads one length-prefixed part and moves `at` behind it: 03 00 00 00 followed by "abc" gives a
// view of three bytes and moves by 7. A length of 0 gives an empty view.
std::span<const std::uint8_t> ReadPart(std::span<const std::uint8_t> bytes, std::size_t& at) {
    const std::uint32_t length = ReadU32(bytes, at);
    // Tested after the prefix was consumed, against the remaining bytes, so no sum of position and
    // length can overflow.
    if (bytes.size() - at < length) {
        throw lang::FormatError("Failed to read chunk sequence: a part of " + std::to_string(length) +
                                " bytes runs past its end.");
    }
    const auto part = bytes.subspan(at, length);
    at += length;
    return part;
}

}  // namespace

// One chunk of 5 bytes named "a" takes 4 + 4 + 4 + 1 + 4 + 5 = 22 bytes. No chunks at all give the
// 8-byte head, which SplitChunks reads back as an empty list.
std::vector<std::uint8_t> JoinChunks(std::span<const NamedChunk> chunks) {
    std::vector<std::uint8_t> out(kChunkSequenceMagic.begin(), kChunkSequenceMagic.end());
    AppendU32(out, chunks.size());
    for (const NamedChunk& c : chunks) {
        AppendU32(out, c.name.size());
        out.insert(out.end(), c.name.begin(), c.name.end());
        AppendU32(out, c.chunk.size());
        out.insert(out.end(), c.chunk.begin(), c.chunk.end());
    }
    return out;
}

bool IsChunkSequence(std::span<const std::uint8_t> bytes) noexcept {
    // The size test guards the comparison, which reads as many bytes as the magic has.
    return bytes.size() >= kChunkSequenceMagic.size() &&
           std::equal(kChunkSequenceMagic.begin(), kChunkSequenceMagic.end(), bytes.begin());
}

// Undoes JoinChunks without copying: names and chunks point into `bytes`, which must outlive the
// result.
std::vector<ChunkView> SplitChunks(std::span<const std::uint8_t> bytes) {
    if (!IsChunkSequence(bytes)) {
        throw lang::FormatError("Failed to read chunk sequence: it does not start with its magic.");
    }
    std::size_t at = kChunkSequenceMagic.size();
    const std::uint32_t count = ReadU32(bytes, at);
    std::vector<ChunkView> chunks;
    // Each chunk takes at least 8 bytes: a count past that cannot be true.
    chunks.reserve(std::min<std::size_t>(count, (bytes.size() - at) / 8));
    // The count drives the loop, but it is not relied on: one that is too high makes ReadPart
    // raise, and one that is too low leaves bytes over for the test below.
    for (std::uint32_t i = 0; i < count; ++i) {
        const auto name = ReadPart(bytes, at);
        const auto chunk = ReadPart(bytes, at);
        chunks.push_back({std::string_view(reinterpret_cast<const char*>(name.data()), name.size()), chunk});
    }
    if (at != bytes.size()) {
        throw lang::FormatError("Failed to read chunk sequence: " + std::to_string(bytes.size() - at) +
                                " bytes follow its last chunk.");
    }
    return chunks;
}

}  // namespace gh::vm
