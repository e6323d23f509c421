// A vector whose first N elements live in the object itself: no allocation while it stays small, and no
// element is built before it is added (an array of N values would build and destroy all N every time).
// Past N the elements move to the heap. Move-only; elements need to be nothrow-movable.
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

namespace gh::lang {

template <class T, std::size_t N>
class InlineVector {
    static_assert(std::is_nothrow_move_constructible_v<T>);

  public:
    InlineVector() noexcept = default;
    InlineVector(const InlineVector&) = delete;
    InlineVector& operator=(const InlineVector&) = delete;
    ~InlineVector() { std::destroy_n(Local(), local_); }

    std::size_t size() const noexcept { return heap_.empty() ? local_ : heap_.size(); }
    T& operator[](std::size_t i) noexcept { return Data()[i]; }
    const T& operator[](std::size_t i) const noexcept { return Data()[i]; }
    std::span<T> Span() noexcept { return {Data(), size()}; }

    template <class... Args>
    T& emplace_back(Args&&... args) {
        if (heap_.empty() && local_ < N) {
            T* at = std::construct_at(Local() + local_, std::forward<Args>(args)...);
            ++local_;
            return *at;
        }
        if (heap_.empty()) {  // the first element past N: move the local ones out
            heap_.reserve(2 * N);
            for (std::size_t i = 0; i < local_; ++i) {
                heap_.push_back(std::move(Local()[i]));
            }
            std::destroy_n(Local(), local_);
            local_ = 0;
        }
        return heap_.emplace_back(std::forward<Args>(args)...);
    }

  private:
    T* Local() noexcept { return std::launder(reinterpret_cast<T*>(storage_)); }
    const T* Local() const noexcept { return std::launder(reinterpret_cast<const T*>(storage_)); }
    T* Data() noexcept { return heap_.empty() ? Local() : heap_.data(); }
    const T* Data() const noexcept { return heap_.empty() ? Local() : heap_.data(); }

    alignas(T) unsigned char storage_[N * sizeof(T)];
    std::size_t local_ = 0;  // elements built in storage_ (0 once they moved to the heap)
    std::vector<T> heap_;
};

}  // namespace gh::lang
