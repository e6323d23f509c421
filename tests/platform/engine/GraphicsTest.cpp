// Shaders by name, materials and their property writes, sprites.
#include <gtest/gtest.h>

#include "platform/engine/Graphic.hpp"
#include "platform/engine/Material.hpp"
#include "platform/engine/Shader.hpp"
#include "tests/support/EngineFixture.hpp"

namespace gh::engine::testkit {
namespace {

class Graphics : public EngineFixture {};

// Guards the lookup: nothing is found before it is registered, and registering again keeps the first.
TEST_F(Graphics, ShadersAreFoundOnlyOnceRegistered) {
    EXPECT_EQ(Shader::Find("UI/Glow"), nullptr);
    const auto glow = Shader::Register(lang::Text("UI/Glow"));
    EXPECT_EQ(Shader::Find("UI/Glow"), glow);
    EXPECT_EQ(Shader::Register(lang::Text("UI/Glow")), glow);
    EXPECT_EQ(glow->Name().View(), "UI/Glow");
    EXPECT_EQ(Shader::Find("UI/glow"), nullptr);
    EXPECT_THROW(Shader::Register(lang::Text()), lang::ArgumentNullError);
}

// Guards reads: a property never set (or set with the other kind) is absent, the last write wins,
// and every write is kept in order.
TEST_F(Graphics, MaterialPropertiesReadBackAsWritten) {
    Material m(Shader::Register(lang::Text("UI/Glow")));
    EXPECT_FALSE(m.FindFloat("_Power"));
    m.SetFloat("_Power", 0.5f);
    m.SetColor("_Tint", Color::White());
    m.SetFloat("_Power", 0.25f);
    EXPECT_EQ(m.FindFloat("_Power"), 0.25f);
    EXPECT_EQ(m.FindColor("_Tint"), Color::White());
    EXPECT_FALSE(m.FindColor("_Power"));
    EXPECT_FALSE(m.FindFloat("_Tint"));
    ASSERT_EQ(m.Writes().size(), 3u);
    EXPECT_EQ(m.Writes()[0].name, "_Power");
    EXPECT_EQ(m.Writes()[1].name, "_Tint");
    EXPECT_EQ(std::get<float>(m.Writes()[2].value), 0.25f);
}

TEST_F(Graphics, InvalidMaterialsAndSpritesAreRejected) {
    EXPECT_THROW(Material(nullptr), lang::ArgumentNullError);
    EXPECT_THROW(Sprite(Rect{0, 0, 1, 1}, 0, 16), lang::ArgumentError);
    EXPECT_THROW(Sprite(Rect{0, 0, 1, 1}, 16, -1), lang::ArgumentError);
}

}  // namespace
}  // namespace gh::engine::testkit
