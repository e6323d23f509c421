// Address parsing. The text is split once (scheme, authority, rest) and rebuilt: each part is copied
// byte by byte, with every byte outside the allowed set percent-encoded. The input is never decoded,
// so the output differs from the input only by added escapes and lower-cased scheme and host.
#include "platform/engine/Uri.hpp"

#include <string>
#include <string_view>

#include "platform/lang/Error.hpp"

namespace gh::engine {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

// Plain range checks, so the result does not depend on the locale, and bytes of non-ASCII UTF-8
// match no range.
bool IsAlpha(char c) noexcept {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool IsDigit(char c) noexcept {
    return c >= '0' && c <= '9';
}
bool IsHex(char c) noexcept {
    return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool IsUnreserved(char c) noexcept {
    return IsAlpha(c) || IsDigit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}
bool IsSubDelim(char c) noexcept {
    // The view leaves out the literal's terminating NUL, so a zero byte in the input is not found
    // here and ends up as "%00".
    return std::string_view("!$&'()*+,;=").find(c) != std::string_view::npos;
}
bool IsGenDelim(char c) noexcept {
    return std::string_view(":/?#[]@").find(c) != std::string_view::npos;
}
char Lower(char c) noexcept {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

void AppendEscape(std::string& out, char c) {
    // Where char is signed, a byte such as 0xC3 is negative; without the cast the shift below
    // would give a negative index into kHex.
    const auto byte = static_cast<unsigned char>(c);
    out += '%';
    out += kHex[byte >> 4];
    out += kHex[byte & 0x0f];
}

// Copies an address part: unreserved and reserved characters and valid escapes stay, the rest is
// encoded. With `lower`, ASCII letters are lower-cased (escapes keep their case).
void AppendAddressPart(std::string& out, std::string_view part, bool lower) {
    for (std::size_t i = 0; i < part.size(); ++i) {
        const char c = part[i];
        if (c == '%') {
            // Both hex digits must lie inside this part: "%2F" is copied whole, while the cut-off
            // "100%2" becomes "100%252".
            if (i + 2 < part.size() && IsHex(part[i + 1]) && IsHex(part[i + 2])) {
                out.append(part.substr(i, 3));
                // Skips the two hex digits, so that lower-casing never reaches them; the loop
                // steps over the '%' itself.
                i += 2;
            } else {
                AppendEscape(out, c);
            }
        } else if (IsUnreserved(c) || IsSubDelim(c) || IsGenDelim(c)) {
            out += lower ? Lower(c) : c;
        } else {
            AppendEscape(out, c);
        }
    }
}

// Copies a file-system path: only unreserved characters, sub-delimiters, ':', '@' and '/' stay.
void AppendFilePath(std::string& out, std::string_view path) {
    for (const char c : path) {
        // '%' is not in the set, so a path never counts as already escaped: "/a%20b?" gives
        // "/a%2520b%3F".
        if (IsUnreserved(c) || IsSubDelim(c) || c == ':' || c == '@' || c == '/') {
            out += c;
        } else {
            AppendEscape(out, c);
        }
    }
}

[[noreturn]] void Reject(std::string_view text, std::string_view reason) {
    throw lang::FormatError("Failed to parse address '" + std::string(text) + "': " + std::string(reason) +
                            ".");
}

}  // namespace

Uri::Uri(const lang::Text& text) {
    lang::ThrowIfNull(text.IsNull(), "text");
    const std::string_view s = text.View();
    if (s.empty()) {
        Reject(s, "it is empty");
    }
    std::string out;
    out.reserve(s.size() + 16);

    if (s[0] == '/') {
        if (s.size() > 1 && s[1] == '/') {
            Reject(s, "it is a relative address, not an absolute one");
        }
        scheme_ = lang::Text("file");
        host_ = lang::Text::Empty();
        out = "file://";
        // The path brings its own leading '/', which makes the third slash after "file:" and
        // leaves the host empty.
        AppendFilePath(out, s);
        absolute_ = lang::Text(std::move(out));
        return;
    }

    // scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ), then ':'.
    std::size_t colon = 0;
    // The first character must be a letter, so "1a:b" stops at 0 and is rejected below.
    while (colon < s.size() && (IsAlpha(s[colon]) || (colon > 0 && (IsDigit(s[colon]) || s[colon] == '+' ||
                                                                    s[colon] == '-' || s[colon] == '.')))) {
        ++colon;
    }
    // The scan must stop exactly on a ':'. "a/b" stops on '/', and "abc" runs to the end.
    // "localhost:8080/x" passes with the scheme "localhost" and fails the scheme check instead.
    if (colon == 0 || colon == s.size() || s[colon] != ':') {
        Reject(s, "it is a relative address, not an absolute one");
    }
    std::string scheme;
    for (const char c : s.substr(0, colon)) {
        scheme += Lower(c);
    }
    if (scheme != "http" && scheme != "https" && scheme != "file") {
        Reject(s, "the scheme '" + scheme + "' is not supported (http, https or file)");
    }
    // colon is a valid index, so colon + 1 is at most the size and substr cannot throw; a short
    // tail just compares unequal.
    if (s.substr(colon + 1, 2) != "//") {
        Reject(s, "it has no '//' after the scheme");
    }

    const std::size_t authorityStart = colon + 3;
    // The authority runs to the first '/', '?' or '#'; with none of them find_first_of gives npos,
    // and min turns that into the end of the text.
    const std::size_t authorityEnd = std::min(s.find_first_of("/?#", authorityStart), s.size());
    const std::string_view authority = s.substr(authorityStart, authorityEnd - authorityStart);
    // The last '@' ends the user information, so "a@b@host" has the host "host". The '@' stays
    // with userInfo, which is then copied back without adding one.
    const std::size_t at = authority.rfind('@');
    const std::string_view userInfo =
        at == std::string_view::npos ? std::string_view() : authority.substr(0, at + 1);
    const std::string_view hostPort = at == std::string_view::npos ? authority : authority.substr(at + 1);
    std::size_t hostEnd = hostPort.size();
    // Colons inside brackets belong to the host: "[::1]:8080" splits into "[::1]" and ":8080".
    if (!hostPort.empty() && hostPort[0] == '[') {
        const std::size_t close = hostPort.find(']');
        if (close == std::string_view::npos) {
            Reject(s, "the host's '[' has no ']'");
        }
        hostEnd = close + 1;
    } else {
        // The first ':' starts the port, so an unbracketed "::1" leaves an empty host and fails
        // the port check.
        hostEnd = std::min(hostPort.find(':'), hostPort.size());
    }
    const std::string_view host = hostPort.substr(0, hostEnd);
    const std::string_view portPart = hostPort.substr(hostEnd);
    if (!portPart.empty()) {
        if (portPart[0] != ':') {
            Reject(s, "the host is followed by '" + std::string(portPart) + "'");
        }
        const std::string_view digits = portPart.substr(1);
        long port = 0;
        for (const char c : digits) {
            // Checking after each digit keeps port small however long the text is: "65536" fails
            // at 6553 * 10 + 6. A bare ':' has no digits and is accepted.
            if (!IsDigit(c) || (port = port * 10 + (c - '0')) > 65535) {
                Reject(s, "the port '" + std::string(digits) + "' is not a number from 0 to 65535");
            }
        }
    }
    if (host.empty() && scheme != "file") {
        Reject(s, "the host is empty");
    }

    out = scheme + "://";
    AppendAddressPart(out, userInfo, false);
    const std::size_t hostAt = out.size();
    AppendAddressPart(out, host, true);
    // Taken before the port is appended, while the host is still the tail of out.
    host_ = lang::Text(std::string_view(out).substr(hostAt));
    AppendAddressPart(out, portPart, false);
    const std::string_view rest = s.substr(authorityEnd);
    if (rest.empty() || rest[0] != '/') {
        out += '/';
    }
    AppendAddressPart(out, rest, false);
    scheme_ = lang::Text(std::move(scheme));
    absolute_ = lang::Text(std::move(out));
}

}  // namespace gh::engine
