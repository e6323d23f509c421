// A dotted version number of signed 32-bit parts, most significant first, with an ordering in which
// missing trailing parts count as 0 (1.0 equals 1.0.0; 1.10 is higher than 1.9). Immutable once made.
// Version has no text form and no equality of its own beyond Equals(version): the Object members
// keep their defaults (identity).
//
// Never fails beyond the null array: unreadable text pieces read as 0.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/lang/Object.hpp"
#include "platform/lang/Text.hpp"
#include "services/Collections.hpp"

namespace gh::services {

class Version final : public lang::Object {
  public:
    // Splits the text at every '.' (empty pieces kept: n dots give n + 1 parts) and reads each piece
    // as a decimal integer with the current culture's rules (white space around one sign); a piece
    // that does not read, or lies outside the 32-bit range, is 0. Null or empty text gives no parts.
    explicit Version(const lang::Text& verStr);
    // A copy of the parts. Raises ArgumentError for a null array.
    explicit Version(const Int32Array& vers);

    // 1, 0 or -1 as this version is higher than, equal to or lower than `version`, comparing part by
    // part with missing parts as 0. A null version gives 1. Never raises.
    std::int32_t CompareTo(const lang::Ref<Version>& version) const noexcept;
    bool HigherThan(const lang::Ref<Version>& version) const noexcept { return CompareTo(version) == 1; }
    bool LowerThan(const lang::Ref<Version>& version) const noexcept { return CompareTo(version) == -1; }
    bool Equals(const lang::Ref<Version>& version) const noexcept { return CompareTo(version) == 0; }
    using lang::Object::Equals;

  private:
    void Init(const lang::Text& text);

    lang::Text verStr;  // null when made from parts
    std::vector<std::int32_t> vers;
};

}  // namespace gh::services
