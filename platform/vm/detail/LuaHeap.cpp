/*
 * Serves one allocation callback from two sources chosen by size: small requests pop a free list
 * or cut from the current chunk, larger ones go to malloc. Freed small blocks return to their
 * class's list. The caller's osize alone tells which source owns a block, so it must match the
 * size last requested. Large blocks are not tracked, so the destructor leaves them alone.
 */
#include "platform/vm/detail/LuaHeap.hpp"

#include <cstdlib>
#include <cstring>
#include <new>

namespace gh::vm::detail {

LuaHeap::~LuaHeap() {
    for (void* c : chunks_) {
        std::free(c);
    }
    std::free(spare_);
}

bool LuaHeap::AddChunk(bool shrinking) noexcept {
    // Retried on each call, so a spare used up earlier is replaced once memory allows.
    if (!spare_) {
        spare_ = std::malloc(kChunkSize);
    }
    void* chunk = std::malloc(kChunkSize);
    if (!chunk && shrinking) {
        chunk = spare_;
        spare_ = nullptr;
    }
    if (!chunk) {
        return false;
    }
    chunks_.push_back(chunk);  // room was kept
    try {
        // Restores the spare slot that the next push_back relies on, as a throw there would end
        // this noexcept function.
        chunks_.reserve(chunks_.size() + 1);
    } catch (const std::bad_alloc&) {
        chunks_.pop_back();
        std::free(chunk);
        return false;
    }
    bump_ = static_cast<char*>(chunk);
    end_ = bump_ + kChunkSize;
    return true;
}

void* LuaHeap::AllocateSmall(std::size_t cls, bool shrinking) noexcept {
    if (FreeBlock* b = free_[cls]) {
        free_[cls] = b->next;
        return b;
    }
    std::size_t size = (cls + 1) * kGrain;
    // Both pointers start null, so the first request adds a chunk. A tail too short for this class
    // is abandoned.
    if (static_cast<std::size_t>(end_ - bump_) < size && !AddChunk(shrinking)) {
        return nullptr;
    }
    void* p = bump_;
    bump_ += size;
    return p;
}

void LuaHeap::FreeSmall(void* p, std::size_t cls) noexcept {
    if (discard_) {
        return;
    }
    auto* b = static_cast<FreeBlock*>(p);
    b->next = free_[cls];
    free_[cls] = b;
}

void* LuaHeap::Allocate(void* ud, void* ptr, std::size_t osize, std::size_t nsize) noexcept {
    auto& heap = *static_cast<LuaHeap*>(ud);
    if (!ptr) {
        osize = 0;  // Lua passes the kind of object being made, not a size
    }
    bool wasSmall = ptr && osize <= kSmallLimit;
    if (nsize == 0) {
        if (wasSmall) {
            heap.FreeSmall(ptr, ClassOf(osize));
        } else {
            std::free(ptr);
        }
        return nullptr;
    }
    if (nsize <= kSmallLimit) {
        // Growing 20 bytes to 30 stays in class 1 (17 to 32 bytes), so the block stays put.
        if (wasSmall && ClassOf(osize) == ClassOf(nsize)) {
            return ptr;
        }
        // On null the old block is left intact.
        void* p = heap.AllocateSmall(ClassOf(nsize), ptr && nsize <= osize);
        if (p && ptr) {
            std::memcpy(p, ptr, osize < nsize ? osize : nsize);
            if (wasSmall) {
                heap.FreeSmall(ptr, ClassOf(osize));
            } else {
                std::free(ptr);
            }
        }
        return p;
    }
    if (ptr && !wasSmall) {
        return std::realloc(ptr, nsize);
    }
    void* p = std::malloc(nsize);
    if (p && ptr) {
        // Here osize is at most kSmallLimit and nsize above it, so the whole old block fits.
        std::memcpy(p, ptr, osize);
        heap.FreeSmall(ptr, ClassOf(osize));
    }
    return p;
}

}  // namespace gh::vm::detail
