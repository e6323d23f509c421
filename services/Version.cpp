// Version parsing and ordering. The split works on UTF-8 bytes: '.' is one byte that never occurs
// inside another character's encoding, so the pieces are those of the text's code units.
#include "services/Version.hpp"

#include <algorithm>

#include "platform/lang/Culture.hpp"
#include "platform/lang/Error.hpp"

namespace gh::services {

Version::Version(const lang::Text& text) {
    Init(text);
}

Version::Version(const Int32Array& parts) {
    if (!parts) {
        throw lang::ArgumentError("Failed to make version 'vers': the array is null.");
    }
    vers = parts->Items();
}

void Version::Init(const lang::Text& text) {
    verStr = text;
    if (text.IsNullOrEmpty()) {
        return;
    }
    const auto culture = lang::Culture::Current();
    std::string_view rest = text.View();
    while (true) {
        const std::size_t dot = rest.find('.');
        std::int32_t part = 0;
        if (!culture->TryParseInt32(lang::Text(rest.substr(0, dot)), part)) {
            part = 0;
        }
        vers.push_back(part);
        if (dot == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(dot + 1);
    }
}

std::int32_t Version::CompareTo(const lang::Ref<Version>& version) const noexcept {
    if (!version) {
        return 1;
    }
    const std::vector<std::int32_t>& other = version->vers;
    const std::size_t count = std::max(vers.size(), other.size());
    for (std::size_t i = 0; i < count; ++i) {
        const std::int32_t mine = i < vers.size() ? vers[i] : 0;
        const std::int32_t theirs = i < other.size() ? other[i] : 0;
        if (mine != theirs) {
            return mine > theirs ? 1 : -1;
        }
    }
    return 0;
}

}  // namespace gh::services
