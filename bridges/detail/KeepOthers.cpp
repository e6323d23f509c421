// Blocks 4 to 6 of the keep list: sorted dictionaries, hash sets and lists.
#include "bridges/detail/KeepList.hpp"

namespace gh::bridges::detail {

void KeepOthers(const KeepVisitor& visit) {
    using Value = lang::Value;
    vm::ForEachPair(ElementSet{},
                    [&]<class X, class Y>() { visit(vm::RegisterSortedDictionaryType<X, Y>(), {}); });
    using HashSetElements =
        vm::TypeList<std::int32_t, std::uint32_t, std::int64_t, float, double, Value, IntEnum>;
    vm::ForEachType(HashSetElements{}, [&]<class X>() { visit(vm::RegisterHashSetType<X>(), {}); });
    vm::ForEachType(ElementSet{}, [&]<class X>() { visit(vm::RegisterListType<X>(), {}); });
}

}  // namespace gh::bridges::detail
