// A domain's delegate registry: the shapes into which script functions may be converted when host code
// expects a delegate. Method delegates are actions (void result), function delegates have a result, and a
// convertor turns the generic delegate of the shape it wraps into a delegate of a named target type.
// Registrations are kept in order and may come in any order (a convertor before the shape it wraps); they
// are checked when a script function is converted. The argument-less action "void()" needs no
// registration.
//
// Delegate type names in declarations: a shape as lang::Shape writes it ("void(string, int)", "int()"),
// or the target name of a registered convertor.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/lang/Delegate.hpp"

namespace gh::vm {

// Makes a delegate of the target type around `act`, the generic delegate of the wrapped shape.
using DelegateConvertor = std::function<lang::MulticastDelegate(const lang::MulticastDelegate& act)>;

class DelegateRegistry {
  public:
    enum class Kind { MethodDelegate, FunctionDelegate, Convertor };
    struct Entry {
        Kind kind;
        lang::ShapeRef shape;         // the registered shape, or the shape a convertor wraps
        std::string target;           // convertor target type; empty otherwise
        DelegateConvertor convertor;  // empty unless kind is Convertor
    };

    // An action taking `args`.
    void RegisterMethodDelegate(std::vector<lang::TypeDesc> args);
    // A function taking `args` and giving `result`.
    void RegisterFunctionDelegate(std::vector<lang::TypeDesc> args, lang::TypeDesc result);
    // A convertor into `targetType` over the generic delegate of shape `wraps`. Raises ArgumentNullError for
    // an empty convertor.
    void RegisterDelegateConvertor(std::string targetType, lang::ShapeRef wraps, DelegateConvertor convertor);

    // Every registration in registration order.
    const std::vector<Entry>& Entries() const noexcept { return entries_; }
    std::size_t Count(Kind kind) const;
    // Whether script functions can become delegates of `shape` (registered, or the argument-less action).
    bool IsKnown(const lang::Shape& shape) const;
    // The convertor for `targetType`; null when none is registered.
    const Entry* FindConvertor(std::string_view targetType) const;

  private:
    std::vector<Entry> entries_;
};

// Parses a shape name ("void(string, int)"); null when `name` is not one.
lang::ShapeRef ParseShape(std::string_view name);

}  // namespace gh::vm
