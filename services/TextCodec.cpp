// UTF-8 decoding with replacement. Well-formed sequences (Unicode table 3-7): the second byte's
// range depends on the lead byte (E0, ED, F0 and F4 narrow it, which excludes overlong forms,
// surrogates and code points above U+10FFFF); every later byte is 80..BF.
#include "services/TextCodec.hpp"

namespace gh::services {
namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";

struct Lead {
    int continuations;  // bytes that follow; -1 for a byte that cannot start a sequence
    std::uint8_t secondLow;
    std::uint8_t secondHigh;
};

Lead Classify(std::uint8_t b) {
    if (b < 0x80)
        return {0, 0, 0};
    if (b < 0xC2)
        return {-1, 0, 0};
    if (b < 0xE0)
        return {1, 0x80, 0xBF};
    if (b == 0xE0)
        return {2, 0xA0, 0xBF};
    if (b == 0xED)
        return {2, 0x80, 0x9F};
    if (b < 0xF0)
        return {2, 0x80, 0xBF};
    if (b == 0xF0)
        return {3, 0x90, 0xBF};
    if (b < 0xF4)
        return {3, 0x80, 0xBF};
    if (b == 0xF4)
        return {3, 0x80, 0x8F};
    return {-1, 0, 0};
}

}  // namespace

std::string DecodeUtf8Replacing(std::span<const std::uint8_t> bytes) {
    std::string text;
    text.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const Lead lead = Classify(bytes[i]);
        if (lead.continuations < 0) {
            text += kReplacement;
            ++i;
            continue;
        }
        std::size_t taken = 1;
        for (int k = 0; k < lead.continuations && i + taken < bytes.size(); ++k, ++taken) {
            const std::uint8_t low = k == 0 ? lead.secondLow : 0x80;
            const std::uint8_t high = k == 0 ? lead.secondHigh : 0xBF;
            if (bytes[i + taken] < low || bytes[i + taken] > high) {
                break;
            }
        }
        if (taken == static_cast<std::size_t>(lead.continuations) + 1) {
            text.append(reinterpret_cast<const char*>(bytes.data() + i), taken);
        } else {
            text += kReplacement;  // the well-formed prefix ends here; the next byte starts anew
        }
        i += taken;
    }
    return text;
}

}  // namespace gh::services
