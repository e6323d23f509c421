// Keys of the host's dictionaries and hash sets: hashing and ordering of boxed values, consistent with
// Value's equality.
//
// Hashes: numbers and texts by value, objects by GetHashCode, byte arrays by identity, boxed values by
// kind and value. Ordering (sorted dictionaries): numbers and texts by value; two boxed values only when
// they hold the same kind of number or text, anything else raises ArgumentError.
#pragma once

#include <cstddef>
#include <functional>

#include "platform/lang/Error.hpp"
#include "platform/lang/Value.hpp"

namespace gh::lang {

// The hash of a boxed value, consistent with Value's operator==.
std::size_t HashOf(const Value& v);
// Orders two boxed values of one kind of number or of texts (<0, 0, >0). Raises ArgumentError for
// values of different kinds, null values, objects and byte arrays.
int CompareValues(const Value& a, const Value& b);

}  // namespace gh::lang
