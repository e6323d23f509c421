// A sensitive-word filter: one installed word list with a hash set of its entries, and queries that
// lower-case the text under test (never the list) with the current culture's rules.
//
// The list and its set are one immutable pair, replaced whole: a query (on any thread) sees the complete
// old pair or the complete new one, and of overlapping loads the one that ends last stays installed.
// Nothing edits an installed list; a caller that edits a list it handed to SetWords(list) afterwards
// leaves the set describing the list as it was, and must not edit it while a query runs.
//
// Word-list file: a little-endian signed 32-bit count, then count entries, each a length (7 bits per
// byte, lowest group first, a set top bit meaning another byte follows, at most 5 bytes, bits past the
// 32nd dropped, read as signed 32-bit) and that many bytes of UTF-8. Ill-formed UTF-8 is read with
// replacement characters (U+FFFD); bytes after the last entry are ignored.
//
// Text under test is read the same way before it is lower-cased: ill-formed bytes in it become U+FFFD,
// so a query holds what the list's own texts would hold for the same bytes (an entry read from a file
// as "b\uFFFDd" matches the query "b\xFFd"). Entries handed over as a list are kept as they are.
//
// Ownership: the filter owns its installed pair; an asynchronous load owns its bytes and the pair it
// builds, and may finish after the filter is gone (it then installs into nothing that anyone sees).
#pragma once

#include <memory>

#include "platform/lang/Bytes.hpp"
#include "platform/lang/Delegate.hpp"
#include "platform/lang/Object.hpp"
#include "platform/lang/Text.hpp"
#include "services/Collections.hpp"

namespace gh::services {

namespace detail {
class WordListSlot;
}

class SensitiveWordsNative final : public lang::Object {
  public:
    // A filter with no list installed.
    SensitiveWordsNative();
    ~SensitiveWordsNative() override;

    // Installs `words` itself (not a copy; entries not trimmed or lower-cased, duplicates, empty and null
    // entries kept) with its hash set. Raises ArgumentError for a null list, leaving the previous list.
    void SetWords(const TextList& words);
    // Reads a word-list file on the calling thread, then installs it. Raises ArgumentNullError for a
    // null array and FormatError naming the field and its offset for a damaged file (data ending early,
    // a negative count or length, a length prefix over 5 bytes, a count or length the remaining bytes
    // cannot hold); nothing is installed then, and the previous list stays.
    void SetWords(const lang::Bytes& bytes);
    // Reads a copy of `bytes` on a worker task and installs it there; returns at once. When the task has
    // ended, successfully or not, onComplete (if not null) is called on the context that was current on
    // the calling thread (the engine's main-thread queue: a later frame; a worker thread when there is
    // none), never inside this call. A failed load is reported to no one: the previous list stays.
    // Never raises beyond allocation.
    void SetWordsAsync(const lang::Bytes& bytes, const lang::Delegate<void()>& onComplete);

    // Whether the text, lower-cased, is an entry or holds one (ordinal, in list order after one hash
    // look-up). Null or empty text gives false, also with no list. Raises InvalidOperationError for other
    // text while no list is installed, and ArgumentError when the scan reaches a null entry.
    bool ContainsSensitiveWords(const lang::Text& word) const;
    // Whether the text, lower-cased, is an entry (one hash look-up; never scans). Null or empty text
    // gives false; other text raises InvalidOperationError while no list is installed.
    bool IsSensitiveWords(const lang::Text& word) const;

    // The installed list itself; null before any list is installed.
    TextList Words() const;

  private:
    std::shared_ptr<detail::WordListSlot> slot_;
};

}  // namespace gh::services
