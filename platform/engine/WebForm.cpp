/*
 * Keeps form fields as plain strings in the order added and encodes them only when the body is
 * requested, so each call builds it afresh from the fields present then.
 */
#include "platform/engine/WebForm.hpp"

#include <string_view>

#include "platform/lang/Error.hpp"

namespace gh::engine {
namespace {

void AppendEncoded(std::string& out, std::string_view text) {
    constexpr char kHex[] = "0123456789ABCDEF";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
            c == '.' || c == '_' || c == '~') {
            out += c;
        } else {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0f];
        }
    }
}

}  // namespace

void WebForm::AddField(const lang::Text& name, const lang::Text& value) {
    lang::ThrowIfNull(name.IsNull(), "name");
    fields_.emplace_back(name.Str(), std::string(value.View()));
}

lang::Bytes WebForm::Data() const {
    std::string body;
    for (const auto& [name, value] : fields_) {
        // True for every field but the first: a field always writes at least its '=', even when
        // name and value are both empty.
        if (!body.empty()) {
            body += '&';
        }
        AppendEncoded(body, name);
        body += '=';
        AppendEncoded(body, value);
    }
    return lang::Bytes::From(body);
}

}  // namespace gh::engine
