// The memory of one Lua state. Small blocks (up to kSmallLimit bytes) come from size-class free lists
// carved out of large chunks; larger ones from the C heap. Lua passes a block's size with every free and
// resize, so blocks carry no header. Closing a state frees each of its objects: a heap told to discard its
// frees turns those into nothing, and the chunks go back at once when the heap is destroyed, so a close
// costs the walk over the objects and takes no lock of the C heap per object.
//
// Lua assumes that shrinking a block never fails; a large block shrunk into a small one needs a small
// block, so the heap keeps one spare chunk that only such a shrink may take when the C heap refuses.
//
// One heap serves one Lua state, used by one thread at a time (the domain's lock, or the worker that
// closes a released state). Hazard: the address sanitizer sees the chunks, not the blocks inside them.
#pragma once

#include <cstddef>
#include <vector>

namespace gh::vm::detail {

class LuaHeap {
  public:
    static constexpr std::size_t kSmallLimit = 512;
    static constexpr std::size_t kChunkSize = std::size_t{1} << 20;

    LuaHeap() { chunks_.reserve(16); }
    ~LuaHeap();
    LuaHeap(const LuaHeap&) = delete;
    LuaHeap& operator=(const LuaHeap&) = delete;

    // The lua_Alloc function; `ud` is the heap.
    static void* Allocate(void* ud, void* ptr, std::size_t osize, std::size_t nsize) noexcept;
    // From now on, frees of small blocks do nothing (the state is closing: the chunks go with the heap).
    void DiscardFrees() noexcept { discard_ = true; }

  private:
    static constexpr std::size_t kGrain = 16;
    static constexpr std::size_t kClasses = kSmallLimit / kGrain;
    struct FreeBlock {
        FreeBlock* next;
    };
    static std::size_t ClassOf(std::size_t size) noexcept { return size == 0 ? 0 : (size - 1) / kGrain; }
    void* AllocateSmall(std::size_t cls, bool shrinking) noexcept;
    bool AddChunk(bool shrinking) noexcept;
    void FreeSmall(void* p, std::size_t cls) noexcept;

    FreeBlock* free_[kClasses] = {};
    char* bump_ = nullptr;  // the current chunk's unused part
    char* end_ = nullptr;
    std::vector<void*> chunks_;  // keeps room for one more, so adding a chunk needs no allocation
    void* spare_ = nullptr;
    bool discard_ = false;
};

}  // namespace gh::vm::detail
