// Blocks 7 to 9 of the keep list: the 156 tuples, each made holding its members' values.
#include "bridges/detail/KeepList.hpp"

namespace gh::bridges::detail {

void KeepTuples(const KeepVisitor& visit) {
    using Value = lang::Value;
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
