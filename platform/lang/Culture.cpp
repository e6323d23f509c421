// Cultures over ICU locales. A culture is a canonical language tag plus ICU's locale id; case mapping
// hands the UTF-8 bytes straight to ICU's UTF-8 case mapper (no UTF-16 round trip). The current
// culture is one shared pointer under a mutex, created from the environment on first use.
//
// Integer parsing does not use ICU: the accepted form is the invariant one (ASCII digits and signs)
// under every culture, and the digits are accumulated in the unsigned type with an exact overflow
// check, so the most negative value parses without passing through an overflow.
#include <unicode/casemap.h>
#include <unicode/uloc.h>
#include <unicode/uregion.h>

#include <array>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <string_view>
#include <type_traits>

#include "platform/lang/Culture.hpp"
#include "platform/lang/Error.hpp"

namespace gh::lang {

namespace {

// FromEnvironment passes this to Get outside its try block, so it has to stay a tag that Get
// accepts; otherwise the first call of Current would throw.
constexpr std::string_view kFallbackName = "en-US";

// Current holds this while it creates the first culture; SetCurrent holds it just for the swap,
// after the name has been resolved.
std::mutex gCurrentMutex;
Ref<const Culture> gCurrent;  // guarded by gCurrentMutex; null until first use

enum class ParseStatus { Ok, Malformed, OutOfRange };

// The range '\t'..'\r' covers tab, line feed, vertical tab, form feed and carriage return. Plain
// comparisons keep the C locale out of it and give false for UTF-8 bytes above 127.
bool IsSpace(char c) noexcept {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Strips white space at both ends, takes one sign, then accumulates digits in the unsigned type.
// `result` is written at the start and on success, so both failure statuses leave it 0.
template <class I>
ParseStatus ParseInteger(std::string_view s, I& result) noexcept {
    using U = std::make_unsigned_t<I>;
    result = 0;
    while (!s.empty() && IsSpace(s.front())) {
        s.remove_prefix(1);
    }
    while (!s.empty() && IsSpace(s.back())) {
        s.remove_suffix(1);
    }
    bool negative = false;
    // One sign at most is consumed. In "+-5" or "- 5" the next character reaches the digit loop
    // and makes the text malformed.
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    // Reached by empty text, by white space alone and by a lone sign.
    if (s.empty()) {
        return ParseStatus::Malformed;
    }
    // The largest magnitude allowed for this sign: for int32, 2147483647 without a minus and
    // 2147483648 with one.
    const U limit = static_cast<U>(std::numeric_limits<I>::max()) + (negative ? 1u : 0u);
    U value = 0;
    bool outOfRange = false;
    for (char c : s) {
        if (c < '0' || c > '9') {
            return ParseStatus::Malformed;
        }
        const U digit = static_cast<U>(c - '0');
        // Tests value * 10 + digit <= limit without computing the product. With limit 2147483647
        // and value 214748364, digit 7 gives (limit - 7) / 10 = 214748364 and is accepted; digit 8
        // gives 214748363 and is out of range.
        if (outOfRange || value > (limit - digit) / 10) {
            // The loop goes on after this so that a later non-digit still wins: "99999999999x" is
            // Malformed, not OutOfRange.
            outOfRange = true;
        } else {
            value = static_cast<U>(value * 10 + digit);
        }
    }
    if (outOfRange) {
        return ParseStatus::OutOfRange;
    }
    // Modular conversion: -limit of the unsigned type is the most negative value for `limit` = max+1.
    result = static_cast<I>(negative ? static_cast<U>(0 - value) : value);
    return ParseStatus::Ok;
}

template <class I>
I ParseOrThrow(const Text& text, const char* typeName) {
    // Comes before the parse so that null raises its own error instead of being reported as
    // malformed text.
    ThrowIfNull(text.IsNull(), "text");
    I result = 0;
    switch (ParseInteger(text.View(), result)) {
        case ParseStatus::Ok:
            return result;
        case ParseStatus::Malformed:
            throw FormatError(std::string("Failed to parse ") + typeName + " '" + text.Str() +
                              "': it is not a decimal integer.");
        case ParseStatus::OutOfRange:
            break;
    }
    throw FormatError(std::string("Failed to parse ") + typeName + " '" + text.Str() + "': it is outside " +
                      std::to_string(std::numeric_limits<I>::min()) + ".." +
                      std::to_string(std::numeric_limits<I>::max()) + ".");
}

using CaseMapper = int32_t (*)(const char*, uint32_t, const char*, int32_t, char*, int32_t, icu::Edits*,
                               UErrorCode&);

// Shared body of ToLower and ToUpper: `map` is the ICU function to run and `operation` is the verb
// for error messages.
Text MapCase(const Text& text, const std::string& icuId, CaseMapper map, const char* operation) {
    if (text.IsNull()) {
        return Text();
    }
    const std::string_view in = text.View();
    // ICU takes int32 lengths. Capping the input at half the maximum also keeps the first buffer
    // in range: 1073741823 bytes give a buffer of 1342177286.
    if (in.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max() / 2)) {
        throw ArgumentError(std::string("Failed to ") + operation + " text: it is longer than 1 GiB.");
    }
    const auto length = static_cast<int32_t>(in.size());
    // Case mapping rarely changes the length much; a second pass takes the exact size ICU reports.
    std::string out(in.size() + in.size() / 4 + 8, '\0');
    UErrorCode status = U_ZERO_ERROR;
    int32_t written = map(icuId.c_str(), 0, in.data(), length, out.data(), static_cast<int32_t>(out.size()),
                          nullptr, status);
    // On overflow ICU returns the full length needed. The status has to be cleared before the
    // second call, because ICU functions return at once when they are handed a failure status.
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        out.resize(static_cast<std::size_t>(written));
        status = U_ZERO_ERROR;
        written = map(icuId.c_str(), 0, in.data(), length, out.data(), written, nullptr, status);
    }
    if (U_FAILURE(status)) {
        throw ArgumentError(std::string("Failed to ") + operation + " text: " + u_errorName(status) + ".");
    }
    // Drops the unused tail of the first, oversized buffer, which would otherwise stay in the text
    // as NUL bytes.
    out.resize(static_cast<std::size_t>(written));
    return Text(std::move(out));
}

}  // namespace

Ref<const Culture> Culture::Get(const Text& name) {
    ThrowIfNull(name.IsNull(), "name");
    std::string tag(name.View());
    for (char& c : tag) {
        if (c == '_') {
            c = '-';
        }
    }
    std::array<char, ULOC_FULLNAME_CAPACITY> id{};
    std::array<char, ULOC_LANG_CAPACITY> language{};
    std::array<char, ULOC_FULLNAME_CAPACITY> canonical{};
    int32_t parsed = 0;
    UErrorCode status = U_ZERO_ERROR;
    // ICU stops at the first ill-formed subtag and still reports success, so `parsed` has to equal
    // the whole length. That comparison also rejects a name with an embedded NUL, where c_str()
    // ends early.
    uloc_forLanguageTag(tag.c_str(), id.data(), static_cast<int32_t>(id.size()), &parsed, &status);
    if (U_SUCCESS(status) && static_cast<std::size_t>(parsed) == tag.size()) {
        uloc_getLanguage(id.data(), language.data(), static_cast<int32_t>(language.size()), &status);
        uloc_toLanguageTag(id.data(), canonical.data(), static_cast<int32_t>(canonical.size()), true,
                           &status);
    }
    // An empty language covers the empty name, which parses "completely" at length 0. The
    // not-terminated status is a warning that U_FAILURE lets through, yet the buffers are read as
    // C strings below.
    if (U_FAILURE(status) || static_cast<std::size_t>(parsed) != tag.size() || language[0] == '\0' ||
        status == U_STRING_NOT_TERMINATED_WARNING) {
        throw ArgumentError("Failed to find culture '" + name.Str() + "': it is not a language tag.");
    }
    return Ref<const Culture>(new Culture(Text(canonical.data()), std::string(id.data())));
}

bool Culture::IsKnown(const Text& name) noexcept {
    std::string id;
    // Get does the syntax check, and its exceptions, including the one for null, turn into false
    // here.
    try {
        id = Get(name)->icuId_;
    } catch (...) {
        return false;
    }
    // One status serves both calls below: if the first fails, the second does nothing and the
    // failure is still there to test.
    UErrorCode status = U_ZERO_ERROR;
    std::array<char, ULOC_LANG_CAPACITY> language{};
    std::array<char, ULOC_COUNTRY_CAPACITY> country{};
    uloc_getLanguage(id.c_str(), language.data(), static_cast<int32_t>(language.size()), &status);
    uloc_getCountry(id.c_str(), country.data(), static_cast<int32_t>(country.size()), &status);
    if (U_FAILURE(status)) {
        return false;
    }
    if (country[0] != '\0') {
        // Letter and numeric codes ("BR", "419"); "ZZ" is the unknown region.
        const URegion* region = uregion_getRegionFromCode(country.data(), &status);
        if (U_FAILURE(status) || region == nullptr || uregion_getType(region) == URGN_UNKNOWN) {
            return false;
        }
    }
    // Just the language is compared with ICU's list; script and region need no locale data of
    // their own.
    const std::string_view wanted(language.data());
    for (int32_t i = 0, n = uloc_countAvailable(); i < n; ++i) {
        std::array<char, ULOC_LANG_CAPACITY> available{};
        // A fresh status for each locale, so that one failure does not disable the remaining
        // lookups.
        UErrorCode s = U_ZERO_ERROR;
        uloc_getLanguage(uloc_getAvailable(i), available.data(), static_cast<int32_t>(available.size()), &s);
        if (U_SUCCESS(s) && wanted == available.data()) {
            return true;
        }
    }
    return false;
}

Ref<const Culture> Culture::FromEnvironment() {
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        // A variable that is set but empty counts as unset, and the next one is tried.
        if (!value || !*value) {
            continue;
        }
        // "language_TERRITORY.codeset@modifier": the tag is what comes before the codeset and modifier.
        std::string_view locale(value);
        locale = locale.substr(0, locale.find_first_of(".@"));
        // The first non-empty variable decides, so this leaves the loop instead of trying the
        // next: LC_ALL=C with LANG=tr_TR gives "en-US". An unreadable name below does the same.
        if (locale == "C" || locale == "POSIX") {
            break;
        }
        try {
            return Get(Text(locale));
        } catch (const ArgumentError&) {
            break;
        }
    }
    return Get(Text(kFallbackName));
}

// Creation happens under the lock, so concurrent first callers get the same object. The caller
// receives its own reference, which stays valid after a later SetCurrent.
Ref<const Culture> Culture::Current() {
    std::lock_guard lock(gCurrentMutex);
    if (!gCurrent) {
        gCurrent = FromEnvironment();
    }
    return gCurrent;
}

void Culture::SetCurrent(const Text& name) {
    // Resolved before the lock is taken: a bad name throws with the current culture untouched.
    Ref<const Culture> culture = Get(name);
    std::lock_guard lock(gCurrentMutex);
    gCurrent = std::move(culture);
}

Text Culture::ToLower(const Text& text) const {
    // utf8ToLower is overloaded in ICU; the CaseMapper parameter type selects the overload that
    // writes to a buffer.
    return MapCase(text, icuId_, &icu::CaseMap::utf8ToLower, "lower-case");
}

Text Culture::ToUpper(const Text& text) const {
    return MapCase(text, icuId_, &icu::CaseMap::utf8ToUpper, "upper-case");
}

bool Culture::TryParseInt32(const Text& text, std::int32_t& result) const noexcept {
    // Needed for null text, where the && below skips ParseInteger and nothing else would set
    // `result`.
    result = 0;
    return !text.IsNull() && ParseInteger(text.View(), result) == ParseStatus::Ok;
}

std::int32_t Culture::ParseInt32(const Text& text) const {
    return ParseOrThrow<std::int32_t>(text, "int32");
}

bool Culture::TryParseInt64(const Text& text, std::int64_t& result) const noexcept {
    result = 0;
    return !text.IsNull() && ParseInteger(text.View(), result) == ParseStatus::Ok;
}

std::int64_t Culture::ParseInt64(const Text& text) const {
    return ParseOrThrow<std::int64_t>(text, "int64");
}

}  // namespace gh::lang
