// The deployment's build settings hold real stored strings that decipher under its key text.
#include <gtest/gtest.h>

#include "gh/BuildSettings.hpp"
#include "services/EncryptionMagic.hpp"

namespace gh::services {
namespace {

// Guards the committed build data: name, password and namespace decipher to texts of the sizes the
// starter host expects (a failed decipher would hand back the longer stored text).
TEST(BuildSettings, StarterStringsDecipherUnderTheKeyText) {
    const lang::Text key(build::kStarterKeyText);
    ASSERT_EQ(key.Length(), 8u);
    const auto name = EncryptionMagic::DecryptDEString(lang::Text(build::kStarterName), key);
    const auto password = EncryptionMagic::DecryptDEString(lang::Text(build::kStarterPassword), key);
    const auto ns = EncryptionMagic::DecryptDEString(lang::Text(build::kStarterNamespace), key);
    EXPECT_GE(name.Length(), 8u);
    EXPECT_LE(name.Length(), 15u);
    EXPECT_GE(password.Length(), 16u);
    EXPECT_LE(password.Length(), 23u);
    EXPECT_EQ(ns, lang::Text("Starter"));
}

}  // namespace
}  // namespace gh::services
