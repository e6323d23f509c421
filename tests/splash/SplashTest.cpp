// The splash components on a deterministic player (frames of 0.1 s): when they move on to scene 1,
// what the flowing light writes, and the silent outcomes of scenes that lack a part.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/engine/Animation.hpp"
#include "platform/engine/Graphic.hpp"
#include "platform/engine/Material.hpp"
#include "platform/engine/Shader.hpp"
#include "platform/engine/Time.hpp"
#include "splash/Splash.hpp"
#include "splash/SplashFlowLight.hpp"
#include "tests/support/EngineFixture.hpp"

namespace gh::splash {
namespace {

using engine::testkit::Recorder;

std::string At(double seconds, const std::string& what) {
    char time[32];
    std::snprintf(time, sizeof time, "%.1f ", seconds);
    return time + what;
}

// Sits next to the splash component and records the animation events sent to the object.
class EventSpy : public engine::Component {
  public:
    explicit EventSpy(Recorder& rec) : rec_(rec) {}
    void OnSplashComplete() { rec_.Add(At(engine::Time::ScaledTime(), "OnSplashComplete")); }
    void StartEffect() { rec_.Add(At(engine::Time::ScaledTime(), "StartEffect")); }
    static inline const engine::MethodTable Methods{
        {"OnSplashComplete", &EventSpy::OnSplashComplete},
        {"StartEffect", &EventSpy::StartEffect},
    };

  private:
    Recorder& rec_;
};

enum class Kind { Plain, FlowLight };
enum class Parts { All, NoAnimator, NoController, NoClips };
enum class Graphic { Image, ImageWithoutSprite, NotAnImage, None };

struct SceneSetup {
    Kind kind = Kind::FlowLight;
    std::vector<float> clips = {2.5f};
    engine::WrapMode wrap = engine::WrapMode::Once;
    Parts parts = Parts::All;
    Graphic graphic = Graphic::Image;
    // The graphic's own material before the effect starts.
    bool ownMaterial = false;
    bool shaderRegistered = true;
    engine::Rect rect{0, 0, 512, 512};
};

// A player in deterministic frames with the splash scene and scene 1; one per case.
class SplashScene {
  public:
    SplashScene() {
        player.SetFailureObserver([this](const lang::Ref<engine::Component>&, std::string_view message) {
            failures.emplace_back(message);
        });
    }

    // Builds scene 0 from `setup` and scene 1 (which records when it was asked for: a load asked
    // for in one frame happens at the start of the next), then runs `frames` frames, recording the
    // events, the graphic's new materials and the first "_MoveSpeed" of 0 on its material.
    std::vector<std::string> Run(const SceneSetup& setup, int frames) {
        if (setup.shaderRegistered) {
            engine::Shader::Register(lang::Text(SplashFlowLight::kShaderName));
        }
        player.RegisterScene(0, lang::Text("Splash"), [this, setup] { Build(setup); });
        player.RegisterScene(1, lang::Text("Main"), [this] {
            rec.Add(At(engine::Time::ScaledTime() - engine::Time::DeltaTime(), "scene 1 requested"));
        });
        player.Start();
        lang::Ref<engine::Material> seen = graphic ? graphic->GetMaterial() : nullptr;
        bool stopped = false;
        for (int i = 0; i < frames; ++i) {
            player.Step();
            if (!engine::IsAlive(graphic)) {
                continue;
            }
            const auto now = graphic->GetMaterial();
            if (now != seen) {
                rec.Add(At(engine::Time::ScaledTime(), "new material"));
                seen = now;
            }
            if (now && !stopped && now->FindFloat("_MoveSpeed") == 0.0f) {
                rec.Add(At(engine::Time::ScaledTime(), "_MoveSpeed 0"));
                stopped = true;
            }
        }
        return rec.Take();
    }

    void Build(const SceneSetup& setup) {
        auto object = engine::SceneObject::Create("Splash");
        if (setup.parts != Parts::NoAnimator) {
            auto animator = object->AddComponent<engine::Animator>();
            if (setup.parts != Parts::NoController) {
                for (float length : setup.clips) {
                    clips.push_back(std::make_shared<engine::AnimationClip>(length, setup.wrap));
                }
                animator->SetController(std::make_shared<engine::AnimatorController>(
                    setup.parts == Parts::NoClips ? decltype(clips){} : clips));
            }
        }
        switch (setup.graphic) {
            case Graphic::Image:
            case Graphic::ImageWithoutSprite: {
                auto image = object->AddComponent<engine::Image>();
                if (setup.graphic == Graphic::Image) {
                    image->SetSprite(std::make_shared<engine::Sprite>(setup.rect, 512, 512));
                }
                graphic = image;
                break;
            }
            case Graphic::NotAnImage:
                graphic = object->AddComponent<engine::Graphic>();
                break;
            case Graphic::None:
                break;
        }
        if (graphic && setup.ownMaterial) {
            graphic->SetMaterial(std::make_shared<engine::Material>(
                std::make_shared<engine::Shader>(lang::Text("UI/Default"))));
        }
        object->AddComponent<EventSpy>(rec);
        if (setup.kind == Kind::Plain) {
            object->AddComponent<Splash>();
        } else {
            flowLight = object->AddComponent<SplashFlowLight>();
        }
    }

    // Declared first: they outlive the player.
    engine::testkit::LogCapture log;
    std::vector<std::string> failures;
    Recorder rec;
    lang::Ref<engine::Graphic> graphic;
    lang::Ref<SplashFlowLight> flowLight;
    std::vector<lang::Ref<engine::AnimationClip>> clips;
    engine::Player player{engine::testkit::DeterministicOptions()};
};

// The whole sequence, frame by frame, for each kind of scene; a row's expected list is everything
// recorded over 80 frames (8 s).
TEST(SplashTimeline, EachSceneMovesOnAtItsTimeOrStaysSilent) {
    using W = engine::WrapMode;
    struct Case {
        const char* name;
        SceneSetup setup;
        std::vector<std::string> expected;
    };
    const std::vector<std::string> lightWithoutMaterial = {"2.5 StartEffect", "5.5 scene 1 requested"};
    const std::vector<std::string> lightOnOwnMaterial = {"2.5 StartEffect", "4.5 _MoveSpeed 0",
                                                         "5.5 scene 1 requested"};
    const Case cases[] = {
        {"plain: 1 s after the clip's end",
         {.kind = Kind::Plain},
         {"2.5 OnSplashComplete", "3.5 scene 1 requested"}},
        {"flowing light: material at the end, stop 2 s later, load 1 s after that",
         {},
         {"2.5 StartEffect", "2.5 new material", "4.5 _MoveSpeed 0", "5.5 scene 1 requested"}},
        {"only the first of several clips is hooked",
         {.kind = Kind::Plain, .clips = {1.0f, 0.5f, 0.5f}},
         {"1.0 OnSplashComplete", "2.0 scene 1 requested"}},
        {"a looping clip calls at every pass until scene 1 replaces the splash",
         {.kind = Kind::Plain, .clips = {1.0f}, .wrap = W::Loop},
         {"1.0 OnSplashComplete", "2.0 OnSplashComplete", "2.0 scene 1 requested"}},
        {"plain without an animator", {.kind = Kind::Plain, .parts = Parts::NoAnimator}, {}},
        {"plain, animator without a controller", {.kind = Kind::Plain, .parts = Parts::NoController}, {}},
        {"plain, controller without clips", {.kind = Kind::Plain, .parts = Parts::NoClips}, {}},
        {"flowing light without an animator", {.parts = Parts::NoAnimator}, {}},
        {"flowing light, animator without a controller", {.parts = Parts::NoController}, {}},
        {"flowing light, controller without clips", {.parts = Parts::NoClips}, {}},
        {"flowing light on a graphic that is not an image",
         {.graphic = Graphic::NotAnImage, .ownMaterial = true},
         lightOnOwnMaterial},
        {"flowing light on a graphic without a material",
         {.graphic = Graphic::NotAnImage},
         lightWithoutMaterial},
        {"flowing light without a graphic", {.graphic = Graphic::None}, lightWithoutMaterial},
        {"flowing light on an image without a sprite",
         {.graphic = Graphic::ImageWithoutSprite, .ownMaterial = true},
         lightOnOwnMaterial},
        {"flowing light without its shader",
         {.ownMaterial = true, .shaderRegistered = false},
         lightOnOwnMaterial},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SplashScene scene;
        EXPECT_EQ(scene.Run(c.setup, 80), c.expected);
        for (std::size_t i = 0; i < scene.clips.size(); ++i) {
            EXPECT_EQ(scene.clips[i]->Events().size(), i == 0 && c.setup.parts == Parts::All ? 1u : 0u) << i;
        }
        EXPECT_TRUE(scene.failures.empty());
        EXPECT_TRUE(scene.log.Lines().empty());
    }
}

// The rates come from the sprite's rectangle over its texture's size.
TEST(SplashFlowLightRates, RatesFollowTheSprite) {
    struct Case {
        engine::Rect rect;
        float width, height, x, y;
    };
    const Case cases[] = {
        {{64, 32, 128, 256}, 0.25f, 0.5f, 0.125f, 0.0625f},
        {{0, 0, 512, 512}, 1.0f, 1.0f, 0.0f, 0.0f},
    };
    for (const Case& c : cases) {
        SplashScene scene;
        scene.Run({.rect = c.rect}, 26);
        const auto& m = *scene.graphic->GetMaterial();
        EXPECT_EQ(m.FindFloat("_WidthRate"), c.width);
        EXPECT_EQ(m.FindFloat("_HeightRate"), c.height);
        EXPECT_EQ(m.FindFloat("_XOffset"), c.x);
        EXPECT_EQ(m.FindFloat("_YOffset"), c.y);
    }
}

class SplashFlowLightProperties : public ::testing::Test, public SplashScene {};

// Guards the order and the values of the 13 writes, the settings' defaults among them, and the time
// offset of an effect that starts 2 s after the scene was loaded.
TEST_F(SplashFlowLightProperties, ThirteenPropertiesInOrder) {
    SplashScene::Run({.clips = {2.0f}}, 21);
    const auto& material = graphic->GetMaterial();
    ASSERT_NE(material, nullptr);
    EXPECT_EQ(material->GetShader(), engine::Shader::Find(SplashFlowLight::kShaderName));
    const std::vector<std::pair<std::string, float>> floats = {
        {"_Power", 0.55f},         {"_MoveSpeed", 5.0f},       {"_LargeWidth", 0.003f},
        {"_LittleWidth", 0.0003f}, {"_Lengthlitandlar", 0.1f}, {"_TimeOffset", (0.1f - 2.0f) / 20.0f},
        {"_WidthRate", 1.0f},      {"_HeightRate", 1.0f},      {"_XOffset", 0.0f},
        {"_YOffset", 0.0f},        {"_ClipSoftX", 10.0f},      {"_ClipSoftY", 10.0f},
    };
    const auto& writes = material->Writes();
    ASSERT_EQ(writes.size(), 13u);
    EXPECT_EQ(writes[0].name, "_FlowlightColor");
    EXPECT_EQ(std::get<engine::Color>(writes[0].value), engine::Color::White());
    for (std::size_t i = 0; i < floats.size(); ++i) {
        EXPECT_EQ(writes[i + 1].name, floats[i].first);
        EXPECT_EQ(std::get<float>(writes[i + 1].value), floats[i].second) << floats[i].first;
    }
    EXPECT_NEAR(*material->FindFloat("_TimeOffset"), -0.095f, 1e-7f);
}

// Guards against reusing the material: each start of the effect makes a new one, from the settings
// as they are then.
TEST_F(SplashFlowLightProperties, EveryStartMakesANewMaterialFromTheSettings) {
    SplashScene::Run({}, 26);
    const auto first = graphic->GetMaterial();
    flowLight->speed = 2.0f;
    flowLight->StartEffect();
    ASSERT_NE(graphic->GetMaterial(), first);
    EXPECT_EQ(graphic->GetMaterial()->FindFloat("_MoveSpeed"), 2.0f);
    EXPECT_EQ(first->FindFloat("_MoveSpeed"), 5.0f);
}

}  // namespace
}  // namespace gh::splash
