// Compiling script sources into assembly chunks (Lua 5.4 binary chunks), as the content tool does, and
// the chunk sequence that keeps one chunk per source. A sequence, integers little-endian:
//
//   0  4  magic "\x1bGHS" (a Lua source text never starts with ESC; a binary chunk has "\x1bLua")
//   4  4  the number of chunks
//   then per chunk: 4 the name's length, the name (UTF-8), 4 the chunk's length, the chunk
//
// Each chunk keeps its own name, so messages and tracebacks name the source file and its own line.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/lang/Bytes.hpp"

namespace gh::vm {

// Compiles `source` (text) into a binary chunk named `chunkName`, keeping line information unless
// `stripDebug`. Raises ScriptError with Lua's message for a syntax error.
lang::Bytes CompileAssembly(std::string_view source, std::string_view chunkName, bool stripDebug = false);

inline constexpr std::array<std::uint8_t, 4> kChunkSequenceMagic = {0x1B, 'G', 'H', 'S'};

struct NamedChunk {
    std::string name;
    std::vector<std::uint8_t> chunk;
};
// A view of one chunk of a sequence, into the sequence's bytes.
struct ChunkView {
    std::string_view name;
    std::span<const std::uint8_t> chunk;
};

// The sequence of `chunks`, in order. Raises nothing but memory errors.
std::vector<std::uint8_t> JoinChunks(std::span<const NamedChunk> chunks);
// Whether `bytes` start as a chunk sequence. Raises nothing.
bool IsChunkSequence(std::span<const std::uint8_t> bytes) noexcept;
// The chunks of the sequence `bytes`, views into it. Raises lang::FormatError for a sequence whose counts
// or lengths run past its end, or with bytes after its last chunk.
std::vector<ChunkView> SplitChunks(std::span<const std::uint8_t> bytes);

}  // namespace gh::vm
