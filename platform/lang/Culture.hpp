// The device culture: a language tag ("tr-TR") with the culture-sensitive text operations the host
// uses, case mapping through ICU and integer parsing. One culture is current for the whole process;
// it starts as the environment's (LC_ALL, else LC_MESSAGES, else LANG; "tr_TR.UTF-8" gives "tr-TR";
// "C", "POSIX", unset or unreadable give "en-US") and can be set by name.
//
// Cultures are immutable and shared; every operation is safe from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/lang/Object.hpp"
#include "platform/lang/Text.hpp"

namespace gh::lang {

class Culture final {
  public:
    // The culture named by a language tag ("tr-TR", "en", "sr-Latn-RS"; "tr_TR" is read as "tr-TR").
    // Raises ArgumentNullError for null and ArgumentError for a name that is not a well-formed tag.
    static Ref<const Culture> Get(const Text& name);
    // Whether `name` is a tag (as Get reads it) whose language ICU has locale data for, and whose
    // region, when it names one ("BR", "419"), ICU knows; the unknown region "ZZ" gives false. Never
    // raises; null and the empty name give false.
    static bool IsKnown(const Text& name) noexcept;
    // The process's current culture.
    static Ref<const Culture> Current();
    // Makes the culture named `name` current for every thread. Raises as Get.
    static void SetCurrent(const Text& name);
    // The culture the environment names now (read afresh at each call). Never raises.
    static Ref<const Culture> FromEnvironment();

    // The canonical tag, e.g. "tr-TR".
    const Text& Name() const noexcept { return name_; }

    // Full case mapping of UTF-8 text under this culture's rules (tr: 'I' <-> dotless 'ı', 'i' <->
    // dotted 'İ'); the length may change ("ß" upper-cases to "SS"). Null gives null. Ill-formed
    // UTF-8 bytes pass through unchanged.
    Text ToLower(const Text& text) const;
    Text ToUpper(const Text& text) const;

    // Integer parsing: optional white space (space, \t \n \v \f \r) around one optional sign ('+' or
    // '-') and one or more ASCII decimal digits, nothing else. The Try forms return false for null,
    // malformed or out-of-range text and leave `result` 0. The Parse forms raise ArgumentNullError for
    // null, FormatError for malformed text, and FormatError saying "outside" for a number out of range.
    bool TryParseInt32(const Text& text, std::int32_t& result) const noexcept;
    std::int32_t ParseInt32(const Text& text) const;
    bool TryParseInt64(const Text& text, std::int64_t& result) const noexcept;
    std::int64_t ParseInt64(const Text& text) const;

  private:
    Culture(Text name, std::string icuId) : name_(std::move(name)), icuId_(std::move(icuId)) {}

    Text name_;
    std::string icuId_;  // ICU's locale id, e.g. "tr_TR"
};

}  // namespace gh::lang
