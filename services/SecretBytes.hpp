// A byte buffer for key material: owns its bytes and overwrites them (OPENSSL_cleanse) when it is
// cleared, reassigned or destroyed, on every path. Move-only, so no stray copy outlives the owner.
#pragma once

#include <openssl/crypto.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace gh::services {

class SecretBytes {
  public:
    SecretBytes() noexcept = default;
    // `length` zero bytes.
    explicit SecretBytes(std::size_t length) : bytes_(length) {}
    SecretBytes(SecretBytes&& other) noexcept : bytes_(std::exchange(other.bytes_, {})) {}
    SecretBytes& operator=(SecretBytes&& other) noexcept {
        if (this != &other) {
            Clear();
            bytes_ = std::exchange(other.bytes_, {});
        }
        return *this;
    }
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;
    ~SecretBytes() { Clear(); }

    // Replaces the content with a copy of `data` (the old bytes are wiped first).
    void Assign(std::span<const std::uint8_t> data) {
        Clear();
        bytes_.assign(data.begin(), data.end());
    }
    // Wipes the bytes and leaves the buffer empty.
    void Clear() noexcept {
        if (!bytes_.empty()) {
            OPENSSL_cleanse(bytes_.data(), bytes_.size());
            bytes_.clear();
        }
    }

    bool Empty() const noexcept { return bytes_.empty(); }
    std::size_t Size() const noexcept { return bytes_.size(); }
    std::uint8_t* Data() noexcept { return bytes_.data(); }
    const std::uint8_t* Data() const noexcept { return bytes_.data(); }
    std::span<std::uint8_t> Span() noexcept { return bytes_; }
    std::span<const std::uint8_t> Span() const noexcept { return bytes_; }

  private:
    std::vector<std::uint8_t> bytes_;
};

}  // namespace gh::services
