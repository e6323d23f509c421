// CRC-32 as a hash object and as one-call functions: the reflected CRC of ISO-HDLC and IEEE 802.3 (zlib's
// and PNG's) by default, or any other reflected polynomial and initial register.
//
// The seed is the raw initial register, never inverted: with the default seed the result is the
// standard CRC-32, and a running checksum r goes on over more data with the seed ~r. The checksum is
// the inverted register; HashFinal gives it most significant byte first.
//
// Threads: an object serves one thread at a time; Compute keeps its state local and may run anywhere
// (the default polynomial's table is a constant, complete before any use). The default polynomial runs
// through zlib's crc32_z; other polynomials use a table each object or call builds for itself.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <memory>
#include <span>

#include "platform/lang/Bytes.hpp"
#include "platform/lang/HashAlgorithm.hpp"

namespace gh::services {

namespace detail {
// Raises PlatformNotSupportedError "Not supported on Big Endian processors" unless `order` is little
// endian (the constructors pass the processor's).
void RequireLittleEndian(std::endian order);
}  // namespace detail

class CRC32 final : public lang::HashAlgorithm {
  public:
    // The default polynomial and seed. Raise PlatformNotSupportedError on a big-endian processor.
    CRC32();
    CRC32(std::uint32_t polynomial, std::uint32_t seed);

    // The CRC-32 of the whole buffer with the default polynomial and seed, with the default polynomial
    // from `seed`, or with `polynomial` from `seed`. Raise ArgumentNullError for a null buffer.
    static std::uint32_t Compute(const lang::Bytes& buffer);
    static std::uint32_t Compute(std::uint32_t seed, const lang::Bytes& buffer);
    static std::uint32_t Compute(std::uint32_t polynomial, std::uint32_t seed, const lang::Bytes& buffer);

    std::int32_t HashSize() const override { return 32; }
    // Sets the register to the seed. Never raises.
    void Initialize() override;

  protected:
    void HashCore(std::span<const std::uint8_t> array, std::int32_t ibStart, std::int32_t cbSize) override;
    // The inverted register as 4 bytes, most significant first.
    lang::Bytes HashFinal() override;

  private:
    using Table = std::array<std::uint32_t, 256>;

    static constexpr std::uint32_t DefaultPolynomial = 0xEDB88320u;
    static constexpr std::uint32_t DefaultSeed = 0xFFFFFFFFu;

    static constexpr Table InitializeTable(std::uint32_t polynomial) {
        Table table{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int bit = 0; bit < 8; ++bit) {
                c = (c & 1) != 0 ? (c >> 1) ^ polynomial : c >> 1;
            }
            table[i] = c;
        }
        return table;
    }
    // Constant-initialised: complete before any code runs.
    static const Table _defaultTable;

    // The register after running `seed` over `data` (the default table goes through zlib).
    static std::uint32_t CalculateHash(const Table& table, std::uint32_t seed,
                                       std::span<const std::uint8_t> data);
    static lang::Bytes UInt32ToBigEndianBytes(std::uint32_t x);

    const std::uint32_t _seed;
    std::unique_ptr<const Table> ownTable_;  // for another polynomial; null for the default
    const Table& _table;
    std::uint32_t _hash;
};

}  // namespace gh::services
