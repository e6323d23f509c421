// The hash protocol's driver. Every one-shot hash initializes before it feeds (so it never continues a
// hash that failed part way) and after it finishes; the stream form reads in fixed blocks, so a long
// stream is never copied whole.
#include "platform/lang/HashAlgorithm.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <string>

#include "platform/lang/Error.hpp"

namespace gh::lang {

namespace {
constexpr std::size_t kStreamBlock = 4096;
}

// Checks the range before it calls HashCore, so a rejected call leaves the running hash as it was.
void HashAlgorithm::HashBlock(const Bytes& array, std::int32_t start, std::int32_t count) {
    if (array.IsNull()) {
        throw ArgumentNullError("Failed to hash 'array': the array is null.");
    }
    const std::size_t length = array.Length();
    // The order matters: once start is known to lie within length, length - start cannot wrap, and
    // start + count is never formed, so it cannot overflow. With 10 bytes, start 8 and count 3
    // fail because 3 > 2, while start 10 and count 0 pass and feed nothing.
    if (start < 0 || count < 0 || static_cast<std::size_t>(start) > length ||
        static_cast<std::size_t>(count) > length - static_cast<std::size_t>(start)) {
        throw ArgumentError("Failed to hash 'array': the block at " + std::to_string(start) + " of " +
                            std::to_string(count) + " bytes lies outside the array's " +
                            std::to_string(length) + " bytes.");
    }
    if (count > 0) {
        HashCore(array.Span(), start, count);
    }
}

Bytes HashAlgorithm::FinishHash() {
    Bytes result = HashFinal();
    // Keeps a separate copy, so a caller that changes the returned array does not alter what
    // Hash() gives later. It is stored before Initialize, so a failing restart still leaves the
    // finished hash readable.
    hashValue_ = Bytes::From(result.Span());
    Initialize();
    return result;
}

Bytes HashAlgorithm::ComputeHash(const Bytes& buffer) {
    if (buffer.IsNull()) {
        throw ArgumentNullError("Failed to hash 'buffer': the array is null.");
    }
    return ComputeHash(std::span<const std::uint8_t>(buffer.Span()));
}

Bytes HashAlgorithm::ComputeHash(std::span<const std::uint8_t> data) {
    Initialize();
    Feed(data);
    return FinishHash();
}

Bytes HashAlgorithm::ComputeHash(const Ref<MemoryStream>& stream) {
    if (!stream) {
        throw ArgumentNullError("Failed to hash 'inputStream': the stream is null.");
    }
    // Comes after the null check: a null stream leaves a running hash untouched, while a valid one
    // drops whatever HashBlock had fed.
    Initialize();
    std::array<std::uint8_t, kStreamBlock> block;
    while (const std::size_t n = stream->Read(block)) {
        // Passes n, not the block size, because a short read leaves older bytes behind it in the
        // block. 5000 bytes read in full blocks give 4096, then 904; a read of 0 ends the loop.
        HashCore(block, 0, static_cast<std::int32_t>(n));
    }
    return FinishHash();
}

Bytes HashAlgorithm::Hash() const {
    return hashValue_.IsNull() ? Bytes() : Bytes::From(hashValue_.Span());
}

// Empty data makes no HashCore call at all. A span of 3,000,000,000 bytes goes in as 2,147,483,647
// and then 852,516,353.
void HashAlgorithm::Feed(std::span<const std::uint8_t> data) {
    constexpr std::size_t kMaxBlock = std::numeric_limits<std::int32_t>::max();
    while (!data.empty()) {
        const std::size_t n = std::min(data.size(), kMaxBlock);
        HashCore(data.first(n), 0, static_cast<std::int32_t>(n));
        data = data.subspan(n);
    }
}

}  // namespace gh::lang
