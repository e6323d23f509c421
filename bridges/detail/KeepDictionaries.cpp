// Blocks 1 to 3 of the keep list: 180 dictionary instantiations (and the 150 tuples that key them).
#include "bridges/detail/KeepList.hpp"

namespace gh::bridges::detail {

void KeepDictionaries(const KeepVisitor& visit) {
    using lang::Ref;
    using lang::Tuple;
    using lang::Value;
    vm::ForEachPair(ElementSet{}, [&]<class X, class Y>() { visit(vm::RegisterDictionaryType<X, Y>(), {}); });
    vm::ForEachPair(ElementSet{}, [&]<class X, class Y>() {
        visit(vm::RegisterDictionaryType<Ref<Tuple<X, Y>>, Value>(), {});
    });
    vm::ForEachTriple(ElementSet{}, [&]<class X, class Y, class Z>() {
        visit(vm::RegisterDictionaryType<Ref<Tuple<X, Y, Z>>, Value>(), {});
    });
}

}  // namespace gh::bridges::detail
