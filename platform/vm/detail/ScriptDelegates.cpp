// A delegate over a script function holds a ScriptFunction: the registry reference and the domain, shared
// by the delegate's copies and released (under the domain's lock) when the last one goes.
//
// Identity: the generic delegate's is the function's (domain, function address). A convertor's delegate
// keeps it when the convertor returns `act` or makes its delegate with CreateWithIdentityOf(act); any
// other result is wrapped once more under that identity (one more call per invocation).
#include "platform/vm/detail/ScriptDelegates.hpp"

#include <memory>
#include <string>
#include <typeinfo>

#include "platform/lang/InlineVector.hpp"
#include "platform/vm/Binding.hpp"
#include "platform/vm/Domain.hpp"
#include "platform/vm/detail/Calls.hpp"
#include "platform/vm/detail/DomainState.hpp"
#include "platform/vm/detail/HostObjects.hpp"

namespace gh::vm::detail {

namespace {

// One script function for the delegates made from it; keeps the domain alive.
struct ScriptFunction {
    ScriptFunction(Ref<Domain> d, int r, std::string shapeResult)
        : domain(std::move(d)),
          ref(r),
          resultName(std::move(shapeResult)),
          result{TypeOf(resultName), "a delegate"} {}
    ScriptFunction(const ScriptFunction&) = delete;
    ScriptFunction& operator=(const ScriptFunction&) = delete;
    ~ScriptFunction() {
        auto lock = domain->Lock();
        if (lua_State* L = StateOf(*domain).L) {
            luaL_unref(L, LUA_REGISTRYINDEX, ref);
        }
    }
    Ref<Domain> domain;
    int ref;
    std::string resultName;  // the shape's result type, which the call converts to
    CallResult result;
};

}  // namespace

bool IsDelegateType(Domain& d, std::string_view type) {
    return type.find('(') != std::string_view::npos || d.Delegates().FindConvertor(type) != nullptr;
}

lang::MulticastDelegate FunctionToDelegate(lua_State* L, int idx, std::string_view type) {
    Domain& d = DomainOf(L);
    const DelegateRegistry::Entry* convertor = d.Delegates().FindConvertor(type);
    lang::ShapeRef shape = convertor ? convertor->shape : ParseShape(type);
    if (!shape) {
        throw lang::ArgumentError("Failed to convert script function to delegate '" + std::string(type) +
                                  "': it is no delegate type.");
    }
    if (!d.Delegates().IsKnown(*shape)) {
        throw lang::InvalidOperationError("Failed to convert script function to delegate '" +
                                          std::string(type) + "': the delegate shape '" + shape->ToString() +
                                          "' is not registered.");
    }
    auto id = reinterpret_cast<std::uintptr_t>(lua_topointer(L, idx));
    Ref<Domain> self = d.Self();
    std::string result(shape->Result().Name());
    lua_pushvalue(L, idx);
    int ref = luaL_ref(L, LUA_REGISTRYINDEX);
    std::shared_ptr<ScriptFunction> fn;
    try {
        fn = std::make_shared<ScriptFunction>(std::move(self), ref, std::move(result));
    } catch (...) {
        luaL_unref(L, LUA_REGISTRYINDEX, ref);
        throw;
    }
    lang::MulticastDelegate act = lang::MulticastDelegate::Create(
        shape, nullptr, lang::FunctionId::Script(&d, id), [fn](std::span<const lang::Value> args) {
            Ref<Domain> keep = fn->domain;  // the delegate may be dropped during its own call
            CallScope scope(*keep);
            return Call(StateOf(*keep), fn->ref, nullptr, args, fn->result, scope.Outermost());
        });
    if (!convertor) {
        return act;
    }
    lang::MulticastDelegate converted = convertor->convertor(act);
    if (!converted || lang::MulticastDelegate::SameIdentity(converted, act)) {
        return converted;
    }
    // The convertor gave its delegate an identity of its own: wrap it in the function's, so converting
    // one function for one target twice still gives equal delegates.
    return lang::MulticastDelegate::CreateWithIdentityOf(
        converted.GetShapeRef(), act,
        [converted](std::span<const lang::Value> args) { return converted.Invoke(args); });
}

lang::Value ConvertDelegateArgument(lua_State* L, const lang::MulticastDelegate& d, int idx, int i) {
    const ValueType type = TypeOf(d.GetShape().Parameters()[static_cast<std::size_t>(i)].Name());
    lang::Value v;
    if (!TryConvertInto(L, idx, type, v)) {
        ConvertInto(L, idx, type, v, "an argument of", d.GetShape().ToString());  // raises, naming the shape
    }
    return v;
}

void ThrowDelegateArgCount(lua_State* L, const lang::MulticastDelegate& d) {
    throw lang::ArgumentError("Failed to call '" + d.GetShape().ToString() + "': no overload takes these " +
                              std::to_string(lua_gettop(L) - 1) + " arguments.");
}

int InvokeHostDelegate(lua_State* L) {
    const lang::ObjectRef* o = TestHost(L, 1);
    if (!o || !dynamic_cast<const lang::detail::DelegateList*>(o->get())) {
        throw lang::NullReferenceError(
            "Failed to call 'Invoke': the delegate is missing (call it with ':').");
    }
    const lang::MulticastDelegate d = lang::MulticastDelegate::FromObject(*o);
    if (BoundDelegateInvoke bound = FindBoundDelegate(StateOf(DomainOf(L)), d.GetShapeRef())) {
        return bound(L, d);
    }
    const lang::Shape& shape = d.GetShape();
    const int count = static_cast<int>(shape.Parameters().size());
    if (lua_gettop(L) - 1 != count) {
        ThrowDelegateArgCount(L, d);
    }
    lang::InlineVector<lang::Value, 6> args;
    for (int i = 0; i < count; ++i) {
        args.emplace_back(ConvertDelegateArgument(L, d, 2 + i, i));
    }
    const lang::Value result = d.Invoke(args.Span());
    if (shape.Result().IsVoid()) {
        return 0;
    }
    PushValue(L, result);
    return 1;
}

}  // namespace gh::vm::detail
