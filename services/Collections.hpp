// The array and list types of the services' public API, one alias per kind. They are vector-backed
// host objects of this library's own until the language library has its arrays and lists; code makes
// them only through the Make functions and reaches their elements only through ItemsOf, so a switch
// changes the aliases and those three functions alone.
//
// Ownership: shared by reference like every host object; a null Ref is a null array or list. Nothing
// is synchronised: whoever changes one must not do it while another thread reads it.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "platform/lang/Object.hpp"
#include "platform/lang/Text.hpp"

namespace gh::services {

template <class T>
class VectorCollection final : public lang::Object {
  public:
    explicit VectorCollection(std::vector<T> elements) : items(std::move(elements)) {}
    std::vector<T> items;
};

// int[]
using Int32Array = lang::Ref<VectorCollection<std::int32_t>>;
// A list of texts.
using TextList = lang::Ref<VectorCollection<lang::Text>>;

inline Int32Array MakeInt32Array(std::vector<std::int32_t> items) {
    return std::make_shared<VectorCollection<std::int32_t>>(std::move(items));
}
inline TextList MakeTextList(std::vector<lang::Text> items) {
    return std::make_shared<VectorCollection<lang::Text>>(std::move(items));
}

// The elements of a non-null array or list, in order.
template <class T>
std::vector<T>& ItemsOf(const lang::Ref<VectorCollection<T>>& collection) noexcept {
    return collection->items;
}

}  // namespace gh::services
