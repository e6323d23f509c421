// Absolute addresses for web requests: "http", "https" and "file" only. Parsing normalises the text:
// characters that an address cannot hold (space, control characters, bytes of non-ASCII UTF-8 and the
// rest outside the unreserved and reserved sets) are percent-encoded with upper-case hex; reserved
// characters and valid %XX escapes stay as written; a '%' that starts no valid escape becomes "%25".
// The scheme and the host are lower-cased, and an empty path becomes "/". Dot segments are kept.
//
// An absolute file-system path ("/data/my dir/ver") gives its file address ("file:///data/my%20dir/ver").
// A path is literal text, so its '%', '?', '#', '[' and ']' are encoded as well; a file GET decodes
// the address back to the same bytes.
//
// A plain value: copies share the immutable texts.
#pragma once

#include "platform/lang/Text.hpp"

namespace gh::engine {

class Uri {
  public:
    // Parses an absolute address or an absolute file-system path (one leading '/'). Raises
    // ArgumentNullError for the null text and FormatError for an empty text, a relative address
    // ("a/b", "//host/a"), a scheme other than http, https or file, an address without "//" after the
    // scheme, an http or https address without a host, or a port that is not a number up to 65535.
    explicit Uri(const lang::Text& text);

    // The normalised address.
    const lang::Text& AbsoluteUri() const noexcept { return absolute_; }
    // "http", "https" or "file".
    const lang::Text& Scheme() const noexcept { return scheme_; }
    // Lower-cased, without user information and port; brackets kept for IPv6; empty for most file
    // addresses.
    const lang::Text& Host() const noexcept { return host_; }
    bool IsFile() const noexcept { return scheme_.View() == "file"; }

    friend bool operator==(const Uri& a, const Uri& b) noexcept { return a.absolute_ == b.absolute_; }

  private:
    lang::Text absolute_;
    lang::Text scheme_;
    lang::Text host_;
};

}  // namespace gh::engine
