// Ordinal prefix and suffix tests on texts: no culture, case or normalisation rules.
//
// Texts are UTF-8 and compared byte by byte. On well-formed text that gives the same answers as a
// comparison of 16-bit code units, since a well-formed encoding of one text is never a byte prefix or
// suffix of another text's unless the texts themselves are. Ill-formed bytes are compared as they are.
#pragma once

#include "platform/lang/Text.hpp"

namespace gh::services {

class NativeExtensions {
  public:
    NativeExtensions() = delete;

    // Whether b is a prefix (suffix) of a; the empty b is one of every a. Raise NullReferenceError when
    // a or b is null, also when the other is empty.
    static bool CustomStartsWith(const lang::Text& a, const lang::Text& b);
    static bool CustomEndsWith(const lang::Text& a, const lang::Text& b);
};

}  // namespace gh::services
