// Run-time shapes of callables: a type descriptor names one parameter or result type by its
// script-visible name; a Shape is a result type and a parameter list. Shapes compare exactly, name by
// name: a callback taking "string" is not a callback taking "object". TypeOf<T> gives the descriptor
// of a C++ type; a host class takes part by declaring `static constexpr std::string_view kTypeName`
// (its registered full name, e.g. "Main.MURLRequest") or by specialising HostTypeName<T>.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/lang/Bytes.hpp"
#include "platform/lang/Object.hpp"
#include "platform/lang/Text.hpp"

namespace gh::lang {

// One type by name. The built-in types use their keyword names ("bool", "int", "uint", "long",
// "ulong", "float", "double", "char", "string", "byte[]", "object", "void"); their framework full
// names ("System.Boolean", "System.Int32", ...) are accepted and normalised to the keyword, so both
// spellings describe the same type. Any other name is a host or script class, kept as given.
class TypeDesc {
  public:
    // "void".
    TypeDesc();
    // Raises ArgumentError for an empty name.
    static TypeDesc Named(std::string_view fullName);

    std::string_view Name() const noexcept { return name_; }
    bool IsVoid() const noexcept { return name_ == "void"; }

    friend bool operator==(const TypeDesc& a, const TypeDesc& b) noexcept { return a.name_ == b.name_; }

  private:
    explicit TypeDesc(std::string name) : name_(std::move(name)) {}
    std::string name_;
};

// A result type and the parameter types, in order. Immutable; shared by the delegates of one shape.
class Shape {
  public:
    Shape(TypeDesc result, std::vector<TypeDesc> parameters)
        : result_(std::move(result)), parameters_(std::move(parameters)) {}

    const TypeDesc& Result() const noexcept { return result_; }
    std::span<const TypeDesc> Parameters() const noexcept { return parameters_; }
    // "void(string, int)".
    std::string ToString() const;

    friend bool operator==(const Shape& a, const Shape& b) noexcept {
        return a.result_ == b.result_ && a.parameters_ == b.parameters_;
    }

  private:
    TypeDesc result_;
    std::vector<TypeDesc> parameters_;
};

using ShapeRef = std::shared_ptr<const Shape>;

// The registered full name of host class T. Specialise it for a class that cannot carry kTypeName
// (an interface of another layer); Object itself is "object".
template <class T>
struct HostTypeName {
    static constexpr std::string_view value = T::kTypeName;
};
template <>
struct HostTypeName<Object> {
    static constexpr std::string_view value = "object";
};

// TypeOf<T>::kName: the descriptor name of a C++ type. Types without a specialisation cannot appear in
// a delegate's signature (a compile error, not a run-time one).
template <class T>
struct TypeOf;

#define GH_LANG_TYPE_OF(CppType, Name)                  \
    template <>                                         \
    struct TypeOf<CppType> {                            \
        static constexpr std::string_view kName = Name; \
    }

GH_LANG_TYPE_OF(void, "void");
GH_LANG_TYPE_OF(bool, "bool");
GH_LANG_TYPE_OF(std::int32_t, "int");
GH_LANG_TYPE_OF(std::uint32_t, "uint");
GH_LANG_TYPE_OF(std::int64_t, "long");
GH_LANG_TYPE_OF(std::uint64_t, "ulong");
GH_LANG_TYPE_OF(float, "float");
GH_LANG_TYPE_OF(double, "double");
GH_LANG_TYPE_OF(char16_t, "char");
GH_LANG_TYPE_OF(Text, "string");
GH_LANG_TYPE_OF(Bytes, "byte[]");

#undef GH_LANG_TYPE_OF

template <class T>
struct TypeOf<Ref<T>> {
    static constexpr std::string_view kName = HostTypeName<T>::value;
};

template <class Sig>
struct ShapeOf;

// The one shared Shape of a C++ signature; parameters are described by their decayed types, so
// `void(const Text&)` and `void(Text)` have the same shape.
template <class R, class... A>
struct ShapeOf<R(A...)> {
    static const ShapeRef& Get() {
        static const ShapeRef shape = std::make_shared<const Shape>(
            TypeDesc::Named(TypeOf<R>::kName),
            std::vector<TypeDesc>{TypeDesc::Named(TypeOf<std::remove_cvref_t<A>>::kName)...});
        return shape;
    }
};

}  // namespace gh::lang
