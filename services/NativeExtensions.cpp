/*
 * Tests prefixes and suffixes on the raw bytes of two texts, after a shared check has turned null
 * arguments into errors.
 */
#include "services/NativeExtensions.hpp"

#include "platform/lang/Error.hpp"

namespace gh::services {

namespace {
// When both texts are null the message names 'a'. Running this first means View() is not called on
// a null text.
void CheckTexts(const lang::Text& a, const lang::Text& b, const char* method) {
    if (a.IsNull() || b.IsNull()) {
        throw lang::NullReferenceError(std::string("Failed to run '") + method + "': the text '" +
                                       (a.IsNull() ? "a" : "b") + "' is null.");
    }
}
}  // namespace

bool NativeExtensions::CustomStartsWith(const lang::Text& a, const lang::Text& b) {
    CheckTexts(a, b, "NativeExtensions.CustomStartsWith");
    return a.View().starts_with(b.View());
}

bool NativeExtensions::CustomEndsWith(const lang::Text& a, const lang::Text& b) {
    CheckTexts(a, b, "NativeExtensions.CustomEndsWith");
    return a.View().ends_with(b.View());
}

}  // namespace gh::services
