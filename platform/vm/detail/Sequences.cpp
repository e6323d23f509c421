// Element reads and writes. The index is checked before the value is converted, so a write out of range
// reports the range whatever the value.
#include "platform/vm/detail/Sequences.hpp"

#include <string>

#include "platform/vm/detail/Values.hpp"

namespace gh::vm::detail {

namespace {

// [-0, +0, e] The index at `key`, checked against `seq`.
std::int64_t IndexAt(lua_State* L, const lang::Sequence& seq, int key, const char* operation) {
    int isInteger = 0;
    lua_Integer i = lua_tointegerx(L, key, &isInteger);
    if (!isInteger) {
        throw lang::ArgumentError("Failed to " + std::string(operation) + " an element of '" +
                                  seq.FullName() + "': the index " + std::to_string(lua_tonumber(L, key)) +
                                  " is not an integer.");
    }
    seq.CheckIndex(i, operation);
    return i;
}

// Element words that have no null.
bool IsValueWord(Word w) {
    switch (w) {
        case Word::Bool:
        case Word::Int:
        case Word::UInt:
        case Word::Long:
        case Word::ULong:
        case Word::Float:
        case Word::Double:
        case Word::Char:
            return true;
        default:
            return false;
    }
}

}  // namespace

void PushElement(lua_State* L, const lang::Sequence& seq, int key) {
    PushValue(L, seq.GetAt(IndexAt(L, seq, key, "read")));
}

void WriteElement(lua_State* L, lang::Sequence& seq, const CollectionType& type, int key, int value) {
    std::int64_t i = IndexAt(L, seq, key, "write");
    ValueType element = TypeOf(type.elementType);
    lang::Value v;
    std::string why;
    if (lua_isnil(L, value) && IsValueWord(element.word)) {
        why = "expected " + type.elementName + ", got nil";
    } else if (!TryConvertInto(L, value, element, v)) {
        why = WhyNot(L, value, element);
    } else {
        try {
            seq.SetAt(i, v);
            return;
        } catch (const lang::InvalidCastError&) {
            why = "the value is not a '" + type.elementName + "'";
        }
    }
    throw lang::ArgumentError("Failed to write element " + std::to_string(i) + " of '" + type.fullName +
                              "': " + why + ".");
}

}  // namespace gh::vm::detail
