// Word-list file bytes given to the sensitive-word filter. A file it accepts installs exactly the
// count it states, each entry well-formed UTF-8, and an entry already in lower case is a hit for
// itself; a file it refuses raises FormatError and leaves the list installed before it.
#include <algorithm>
#include <cstring>

#include "fuzz/FuzzSupport.hpp"
#include "fuzz/Targets.hpp"
#include "platform/lang/Culture.hpp"
#include "platform/lang/Error.hpp"
#include "services/SensitiveWordsNative.hpp"
#include "services/TextCodec.hpp"

namespace gh::fuzz::word_list {

namespace {
// Bounds the per-entry checks of one input; the reader itself runs over every entry.
constexpr std::size_t kCheckedEntries = 64;
}  // namespace

int FuzzOne(const std::uint8_t* data, std::size_t size) {
    services::SensitiveWordsNative filter;
    const services::TextList before = services::MakeTextList({"before"});
    filter.SetWords(before);
    try {
        filter.SetWords(lang::Bytes::From(std::span(data, size)));
    } catch (const lang::FormatError&) {
        if (filter.Words() != before) {
            Fail("a refused file changed the installed list");
        }
        return 0;
    }
    const auto& words = filter.Words()->Items();
    std::int32_t count = 0;
    std::memcpy(&count, data, sizeof count);  // an accepted file has its 4-byte count
    if (static_cast<std::size_t>(count) != words.size()) {
        Fail("the installed list does not hold the count the file states");
    }
    const auto culture = lang::Culture::Current();
    for (std::size_t i = 0; i < std::min(words.size(), kCheckedEntries); ++i) {
        const lang::Text& word = words[i];
        if (services::DecodeUtf8Replacing(services::Utf8Bytes(word.View())) != word.View()) {
            Fail("an installed entry is not well-formed UTF-8");
        }
        if (!word.IsNullOrEmpty() && culture->ToLower(word) == word &&
            !(filter.IsSensitiveWords(word) && filter.ContainsSensitiveWords(word))) {
            Fail("a lower-case entry is not a hit for itself");
        }
    }
    return 0;
}

}  // namespace gh::fuzz::word_list
