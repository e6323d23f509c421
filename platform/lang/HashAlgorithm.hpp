// The hash-object protocol: a derived class supplies the hash size and three steps (Initialize, HashCore
// over one block, HashFinal); the base runs them, checks the arguments and keeps the last finished hash.
// A one-shot hash (ComputeHash) starts from a fresh state, covers exactly its own input and leaves the
// object initialized again, so one object serves any number of hashes in turn, also after one of them
// failed part way.
//
// One thread at a time per object: no operation is synchronised.
#pragma once

#include <cstdint>
#include <span>

#include "platform/lang/Bytes.hpp"
#include "platform/lang/MemoryStream.hpp"
#include "platform/lang/Object.hpp"

namespace gh::lang {

class HashAlgorithm : public Object {
  public:
    // The size of the hash in bits.
    virtual std::int32_t HashSize() const = 0;
    // Starts a new hash: whatever was fed since the last finish is dropped. Raises what the algorithm
    // raises when it cannot start.
    virtual void Initialize() = 0;

    // Feeds array[start, start + count) to the running hash. Raises ArgumentNullError for a null array and
    // ArgumentError for a negative start or count or a range past the array's end (nothing is fed then).
    void HashBlock(const Bytes& array, std::int32_t start, std::int32_t count);
    // Finishes the running hash: returns a new array with its bytes, keeps them as Hash() and initializes
    // the object again.
    Bytes FinishHash();

    // The hash of the whole array / of the bytes (a new array each time; kept as Hash()). Raises
    // ArgumentNullError for a null array.
    Bytes ComputeHash(const Bytes& buffer);
    Bytes ComputeHash(std::span<const std::uint8_t> data);
    // The hash of the stream's bytes from its position to its end; the stream is left at its end. Raises
    // ArgumentNullError for a null stream; the stream's own errors (InvalidOperationError once disposed)
    // pass through unchanged, and the next hash starts fresh all the same.
    Bytes ComputeHash(const Ref<MemoryStream>& stream);

    // A copy of the last finished hash; null before the first.
    Bytes Hash() const;

  protected:
    HashAlgorithm() = default;

    // Runs the hash over array[ibStart, ibStart + cbSize); the base has checked the range.
    virtual void HashCore(std::span<const std::uint8_t> array, std::int32_t ibStart, std::int32_t cbSize) = 0;
    // The finished hash, HashSize() / 8 bytes.
    virtual Bytes HashFinal() = 0;

  private:
    // Feeds `data` in blocks that HashCore's int32 range can take.
    void Feed(std::span<const std::uint8_t> data);

    Bytes hashValue_;
};

}  // namespace gh::lang
