// Block 3 of the keep list: the 120 dictionaries keyed by 3-tuples (and those tuples).
#include "bridges/detail/KeepList.hpp"

namespace gh::bridges::detail {

void KeepTripleKeyedDictionaries(const KeepVisitor& visit) {
    using lang::Ref;
    using lang::Tuple;
    vm::ForEachTriple(ElementSet{}, [&]<class X, class Y, class Z>() {
        visit(vm::RegisterDictionaryType<Ref<Tuple<X, Y, Z>>, lang::Value>(), {});
    });
}

}  // namespace gh::bridges::detail
