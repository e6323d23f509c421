// The instantiations PreventCodeClip names, by block, each visited with the arguments its object is made
// with. Visiting registers each instantiation (idempotently); the two halves live in their own
// translation units to keep each one's compile time short.
#pragma once

#include <functional>
#include <span>

#include "bridges/PreventCodeClip.hpp"
#include "platform/vm/Collections.hpp"

namespace gh::bridges::detail {

using ElementSet = vm::TypeList<std::int32_t, std::int64_t, float, double, lang::Value, IntEnum>;

// The value a tuple holds for a member of the element set, boxed.
template <class T>
lang::Value KeptValue() {
    if constexpr (std::is_same_v<T, lang::Value>) {
        return lang::Value();
    } else if constexpr (std::is_same_v<T, IntEnum>) {
        return lang::ElementTraits<IntEnum>::Box(IntEnum::A);
    } else {
        return lang::Value(T(1));
    }
}

using KeepVisitor = std::function<void(const vm::HostClass& cls, std::span<const lang::Value> args)>;

// Blocks 1 and 2: the dictionaries over the ordered pairs, and those keyed by 2-tuples.
void KeepDictionaries(const KeepVisitor& visit);
// Block 3: the dictionaries keyed by 3-tuples.
void KeepTripleKeyedDictionaries(const KeepVisitor& visit);
// Blocks 4 to 6: sorted dictionaries, hash sets and lists.
void KeepOthers(const KeepVisitor& visit);
// Blocks 7 to 9: the tuples holding their members' values.
void KeepTuples(const KeepVisitor& visit);

// Every block, in order.
inline void KeepAll(const KeepVisitor& visit) {
    KeepDictionaries(visit);
    KeepTripleKeyedDictionaries(visit);
    KeepOthers(visit);
    KeepTuples(visit);
}

}  // namespace gh::bridges::detail
