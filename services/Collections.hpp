// The array and list types of the services' public API: the language library's host arrays and lists,
// so scripts pass and receive them as "int[]" and "Collections.List<string>" (registered by
// RegisterServicesTypes). Elements are reached through lang::Array / lang::List (Items(), At, Set).
//
// Ownership: shared by reference like every host object; a null Ref is a null array or list. Nothing
// is synchronised: whoever changes one must not do it while another thread reads it.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "platform/lang/Array.hpp"
#include "platform/lang/List.hpp"
#include "platform/lang/Text.hpp"

namespace gh::services {

// int[]
using Int32Array = lang::Ref<lang::Array<std::int32_t>>;
// Collections.List<string>
using TextList = lang::Ref<lang::List<lang::Text>>;

// A new array or list holding `items` (braced lists read well at call sites: MakeInt32Array({1, 2})).
inline Int32Array MakeInt32Array(std::vector<std::int32_t> items) {
    return std::make_shared<lang::Array<std::int32_t>>(std::move(items));
}
inline TextList MakeTextList(std::vector<lang::Text> items) {
    return std::make_shared<lang::List<lang::Text>>(std::move(items));
}

}  // namespace gh::services
