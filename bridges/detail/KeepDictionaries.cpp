// Blocks 1 and 2 of the keep list: 60 dictionary instantiations (and the 30 tuples that key half of them).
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
}

}  // namespace gh::bridges::detail
