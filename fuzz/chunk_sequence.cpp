// The chunk-sequence reader on arbitrary bytes. A sequence it accepts holds views that lie inside the
// input, in order and without overlap, and joins back to the same bytes; anything else raises
// FormatError. (Loading the chunks is the loader targets' part: a signed image's chunks are trusted.)
#include <algorithm>

#include "fuzz/FuzzSupport.hpp"
#include "fuzz/Targets.hpp"
#include "platform/lang/Error.hpp"
#include "platform/vm/Assembly.hpp"

namespace gh::fuzz::chunk_sequence {

int FuzzOne(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> input(data, size);
    std::vector<vm::ChunkView> views;
    try {
        views = vm::SplitChunks(input);
    } catch (const lang::FormatError&) {
        return 0;
    }
    std::vector<vm::NamedChunk> chunks;
    const std::uint8_t* last = data;
    for (const vm::ChunkView& v : views) {
        if (v.chunk.data() < last || v.chunk.data() + v.chunk.size() > data + size) {
            Fail("a chunk lies outside its sequence or before the one before it");
        }
        last = v.chunk.data() + v.chunk.size();
        chunks.push_back({std::string(v.name), std::vector<std::uint8_t>(v.chunk.begin(), v.chunk.end())});
    }
    if (!std::ranges::equal(vm::JoinChunks(chunks), input)) {
        Fail("an accepted sequence does not join back to its bytes");
    }
    return 0;
}

}  // namespace gh::fuzz::chunk_sequence
