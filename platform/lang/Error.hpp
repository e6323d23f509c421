// The language layer's error kinds. Every failure the host reports is one of these exceptions;
// the interpreter layer carries them through scripts unchanged, so scripts and host code can tell
// the kinds apart by class (and by KindName(), the name scripts see).
#pragma once

#include <exception>
#include <stdexcept>
#include <string>

namespace gh::lang {

class Error : public std::runtime_error {
  public:
    explicit Error(const std::string& message) : std::runtime_error(message) {}
    // Short name of the kind, e.g. "ArgumentError"; stable, used by scripts.
    virtual const char* KindName() const noexcept { return "Error"; }
};

#define GH_LANG_ERROR_KIND(Name, Base)                                   \
    class Name : public Base {                                           \
      public:                                                            \
        using Base::Base;                                                \
        const char* KindName() const noexcept override { return #Name; } \
    }

GH_LANG_ERROR_KIND(ArgumentError, Error);
GH_LANG_ERROR_KIND(ArgumentNullError, ArgumentError);
GH_LANG_ERROR_KIND(NullReferenceError, Error);
GH_LANG_ERROR_KIND(InvalidCastError, Error);
GH_LANG_ERROR_KIND(KeyNotFoundError, Error);
GH_LANG_ERROR_KIND(IndexOutOfRangeError, Error);
// A call that the object's current state does not allow.
GH_LANG_ERROR_KIND(InvalidOperationError, Error);
GH_LANG_ERROR_KIND(NotSupportedError, Error);
GH_LANG_ERROR_KIND(PlatformNotSupportedError, NotSupportedError);
GH_LANG_ERROR_KIND(CipherError, Error);
GH_LANG_ERROR_KIND(FormatError, Error);
// Reading past the end of a stream or file.
GH_LANG_ERROR_KIND(EndOfDataError, Error);
// A file-system or device read or write that failed.
GH_LANG_ERROR_KIND(IOError, Error);

#undef GH_LANG_ERROR_KIND

// Throws ArgumentNullError naming the argument when `isNull` holds.
inline void ThrowIfNull(bool isNull, const char* argumentName) {
    if (isNull) {
        throw ArgumentNullError(std::string("Value cannot be null: '") + argumentName + "'.");
    }
}

// The message an exception carries, for logs and carried errors: what() of a std::exception, else
// "unknown error"; the empty text for a null pointer. Never raises except on memory exhaustion.
std::string MessageOf(const std::exception_ptr& error);

}  // namespace gh::lang
