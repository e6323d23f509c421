// CRC-32 over a reflected table, or over zlib for the default polynomial. zlib's crc32_z inverts the
// value it is given before it runs and the register after, so the raw register r goes through it as
// ~crc32_z(~r, ...), and a checksum from a seed is crc32_z(~seed, ...) itself.
#include "services/CRC32.hpp"

#include <zlib.h>

#include "platform/lang/Error.hpp"

namespace gh::services {

namespace detail {
void RequireLittleEndian(std::endian order) {
    if (order != std::endian::little) {
        throw lang::PlatformNotSupportedError("Not supported on Big Endian processors");
    }
}
}  // namespace detail

namespace {
std::span<const std::uint8_t> BytesOf(const lang::Bytes& buffer) {
    if (buffer.IsNull()) {
        throw lang::ArgumentNullError("Failed to compute checksum 'CRC-32': the buffer is null.");
    }
    return buffer.Span();
}
}  // namespace

constexpr CRC32::Table CRC32::_defaultTable = CRC32::InitializeTable(CRC32::DefaultPolynomial);

CRC32::CRC32() : CRC32(DefaultPolynomial, DefaultSeed) {}

CRC32::CRC32(std::uint32_t polynomial, std::uint32_t seed)
    : _seed(seed),
      ownTable_(polynomial == DefaultPolynomial ? nullptr
                                                : std::make_unique<const Table>(InitializeTable(polynomial))),
      _table(ownTable_ ? *ownTable_ : _defaultTable),
      _hash(seed) {
    detail::RequireLittleEndian(std::endian::native);
}

std::uint32_t CRC32::Compute(const lang::Bytes& buffer) {
    return Compute(DefaultPolynomial, DefaultSeed, buffer);
}

std::uint32_t CRC32::Compute(std::uint32_t seed, const lang::Bytes& buffer) {
    return Compute(DefaultPolynomial, seed, buffer);
}

std::uint32_t CRC32::Compute(std::uint32_t polynomial, std::uint32_t seed, const lang::Bytes& buffer) {
    const auto data = BytesOf(buffer);
    if (polynomial == DefaultPolynomial) {
        return ~CalculateHash(_defaultTable, seed, data);
    }
    const Table table = InitializeTable(polynomial);
    return ~CalculateHash(table, seed, data);
}

void CRC32::Initialize() {
    _hash = _seed;
}

void CRC32::HashCore(std::span<const std::uint8_t> array, std::int32_t ibStart, std::int32_t cbSize) {
    if (cbSize > 0) {
        _hash =
            CalculateHash(_table, _hash,
                          array.subspan(static_cast<std::size_t>(ibStart), static_cast<std::size_t>(cbSize)));
    }
}

lang::Bytes CRC32::HashFinal() {
    return UInt32ToBigEndianBytes(~_hash);
}

std::uint32_t CRC32::CalculateHash(const Table& table, std::uint32_t seed,
                                   std::span<const std::uint8_t> data) {
    if (data.empty()) {
        return seed;  // zlib gives its initial value, not the one passed, for a null buffer
    }
    if (&table == &_defaultTable) {
        return ~static_cast<std::uint32_t>(crc32_z(~seed, data.data(), data.size()));
    }
    std::uint32_t crc = seed;
    for (std::uint8_t b : data) {
        crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8);
    }
    return crc;
}

lang::Bytes CRC32::UInt32ToBigEndianBytes(std::uint32_t x) {
    return lang::Bytes(
        std::vector<std::uint8_t>{static_cast<std::uint8_t>(x >> 24), static_cast<std::uint8_t>(x >> 16),
                                  static_cast<std::uint8_t>(x >> 8), static_cast<std::uint8_t>(x)});
}

}  // namespace gh::services
