// Blocks 4 to 9 of the keep list: sorted dictionaries, hash sets, lists and the tuples holding values.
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
    vm::ForEachType(ElementSet{}, [&]<class X>() {
        const Value args[] = {KeptValue<X>()};
        visit(vm::RegisterTupleType<X>(), args);
    });
    vm::ForEachPair(ElementSet{}, [&]<class X, class Y>() {
        const Value args[] = {KeptValue<X>(), KeptValue<Y>()};
        visit(vm::RegisterTupleType<X, Y>(), args);
    });
    vm::ForEachTriple(ElementSet{}, [&]<class X, class Y, class Z>() {
        const Value args[] = {KeptValue<X>(), KeptValue<Y>(), KeptValue<Z>()};
        visit(vm::RegisterTupleType<X, Y, Z>(), args);
    });
}

}  // namespace gh::bridges::detail
