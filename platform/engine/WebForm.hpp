// Text fields for a POST request, sent as an application/x-www-form-urlencoded body:
// "name=value&name=value" in the order added. Names and values are taken as UTF-8 bytes; every byte
// except ASCII letters, digits and "-._~" is percent-encoded with upper-case hex (a space is "%20").
// A plain value.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/lang/Bytes.hpp"
#include "platform/lang/Text.hpp"

namespace gh::engine {

class WebForm {
  public:
    // Adds a field; a name may repeat. Raises ArgumentNullError for a null name; a null value is sent
    // as an empty one.
    void AddField(const lang::Text& name, const lang::Text& value);

    // The encoded body (a new array; empty when no field was added).
    lang::Bytes Data() const;
    static constexpr const char* ContentType() noexcept { return "application/x-www-form-urlencoded"; }

  private:
    std::vector<std::pair<std::string, std::string>> fields_;
};

}  // namespace gh::engine
