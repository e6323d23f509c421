// The JSON mapper: a JSON text decoded into a type of an interpreter domain, and a host or script value
// encoded back into a JSON text.
//
// Decoding, by the target's declared type:
// - a script type takes an object. The new object is made as a script's `Type()` makes it: the fields at
//   their defaults, then the parameterless constructor when the type has one (its own or a script base's),
//   then the adaptor's wrapper. Keys match the declared fields of the type and its script bases by exact
//   name; a host base's members are not keys.
// - a registered host class takes an object, made by its parameterless constructor; keys match its
//   writable instance fields and properties (its bases' included), by exact name.
// - a registered host array or list ("int[]", "Collections.List<string>") takes an array, each element
//   decoded as the element type; byte[] takes an array of integers 0..255.
// - bool takes true or false; the integer words (int uint long ulong char) take a number with an integral
//   value inside their range (1.0 and 1e2 are integral, 1.5 is not); float takes a number inside its
//   range, double any number; string takes a string.
// - object takes any value but an object: integers as int when they fit, else long (ulong above that),
//   other numbers as double, strings as text, arrays as object[]. script takes null only.
// - null fits every target but bool, the numbers and char, and decodes to null.
// Unknown keys are ignored (their values are still read and checked for nesting and duplicate keys);
// missing keys keep what the new object holds. A key that appears twice in one object, nesting deeper
// than kMaxDepth (arrays and objects, the outermost counting as 1), a text that does not parse, or a
// value that does not fit its target raises lang::FormatError, which names the byte position (texts that
// do not parse) or the key path (`$.items[2].hp`). The parse is iterative: no text overflows the stack.
//
// Encoding gives the value's JSON text: null, flags, numbers (a non-finite one is refused), texts, byte
// arrays as arrays of integers, host arrays and lists as arrays, script objects as objects of their
// declared fields (a script base's included), other registered host objects as objects of their readable
// instance fields and properties. Keys come in name order.
//
// Threads: decoding into a domain's types holds that domain's lock for the whole call.
#pragma once

#include <string>
#include <string_view>

#include "platform/lang/Text.hpp"
#include "platform/lang/Value.hpp"
#include "platform/vm/ScriptType.hpp"

namespace gh::json {

using lang::Ref;

// The deepest nesting that decoding and encoding accept.
inline constexpr int kMaxDepth = 64;

// `text` decoded into `type` (rules above). The result is the decoded value: a new script object (which
// keeps its domain alive), a new host object, an array, a boxed scalar of exactly the declared type, or
// null. Raises ArgumentNullError for a null type, InvalidOperationError when the type's domain has gone,
// FormatError as above; a constructor's own failure and a declaration the domain cannot resolve
// (TypeLoadError) leave as they are.
lang::Value Decode(const Ref<vm::DomainType>& type, std::string_view text);

// The default value of `type`: false, a zero of the declared number type, a new record holding the
// defaults for a value record, null for any other type. Raises ArgumentNullError for a null type.
lang::Value DefaultOf(const Ref<vm::DomainType>& type);

// What a typed read of a response text gives: DefaultOf(type) for a null or empty text and for any
// failure of Decode, else the decoded value. Raises ArgumentNullError for a null type, nothing else but
// memory exhaustion.
lang::Value DecodeOrDefault(const Ref<vm::DomainType>& type, const lang::Text& text);

// The JSON text of `value` (rules above), compact. Ill-formed UTF-8 in texts is written as U+FFFD. Raises
// FormatError naming the key path for a value it cannot encode (a delegate, an unregistered host object,
// a non-finite number) and for nesting deeper than kMaxDepth (a cycle ends there); what a script object's
// field read or a host getter raises leaves as it is.
std::string Encode(const lang::Value& value);

}  // namespace gh::json
