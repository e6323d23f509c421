// Declared types resolved once: a type word, or a full name kept as text, so that converting a value reads
// one byte instead of parsing the declaration.
#pragma once

#include <cstdint>
#include <string_view>

namespace gh::vm::detail {

// The words of declared types; Named for a full name (a host or script type, or a delegate type). Script is
// "script": any script instance, and nothing else.
enum class Word : std::uint8_t {
    Object,
    Script,
    Bool,
    Int,
    UInt,
    Long,
    ULong,
    Float,
    Double,
    Char,
    String,
    Bytes,
    Void,
    Named
};

// A declared type, resolved: its word and, for Named, its text. The text is not owned: it lives as long as
// the declaration that holds the descriptor.
struct ValueType {
    Word word = Word::Object;
    std::string_view name;
};

// The descriptor of a declared type ("" and "object" are Object).
ValueType TypeOf(std::string_view declared) noexcept;

// What a call converts its result to, and the callee's name for conversion errors. The texts live as
// long as the method or delegate that holds the record.
struct CallResult {
    ValueType type;
    std::string_view callee;
};

}  // namespace gh::vm::detail
