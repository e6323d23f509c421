// Host tuples: Tuple<T1>, Tuple<T1, T2>, Tuple<T1, T2, T3>, immutable, shared by reference count. Scripts
// see one as "Lang.Tuple<T1,T2,...>" once the interpreter layer has registered it (vm::RegisterTupleType),
// with read-only Item1..Item3. The items are stored boxed (BoxedCollections.hpp); two tuples of one type
// are equal when their items are, so tuples serve as dictionary keys. Never raises except on memory
// exhaustion.
#pragma once

#include <cstddef>
#include <string>
#include <tuple>

#include "platform/lang/Dictionary.hpp"

namespace gh::lang {

template <class... T>
class Tuple final : public BoxedTuple {
    static_assert(sizeof...(T) >= 1 && sizeof...(T) <= 3, "tuples hold one to three items");
    template <std::size_t I>
    using At = std::tuple_element_t<I, std::tuple<T...>>;

  public:
    static std::string StaticTypeName() { return GenericName<T...>("Lang.Tuple"); }

    explicit Tuple(const T&... items) : BoxedTuple({ElementTraits<T>::Box(items)...}, &StaticTypeName) {}

    auto Item1() const { return Item<0>(); }
    auto Item2() const requires(sizeof...(T) >= 2) { return Item<1>(); }
    auto Item3() const requires(sizeof...(T) >= 3) { return Item<2>(); }

  private:
    template <std::size_t I>
    At<I> Item() const {
        return ElementTraits<At<I>>::Unbox(ItemAt(static_cast<std::int32_t>(I)));
    }
};

}  // namespace gh::lang
