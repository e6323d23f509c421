/*
 * Runs a timed light effect on an image: the clip-end event builds and fills a material, then two
 * delayed calls stop the movement and load the scene. SetMaterial leaves the sprite's rates in
 * fields that SetShaderPrams reads, so it must compute them first. The delayed calls are requested
 * whether or not a material was made.
 */
#include "splash/SplashFlowLight.hpp"

#include "platform/engine/Scene.hpp"
#include "platform/engine/SceneObject.hpp"
#include "platform/engine/Shader.hpp"
#include "platform/engine/Time.hpp"
#include "splash/ClipHook.hpp"

namespace gh::splash {

void SplashFlowLight::Awake() {
    const auto object = GetSceneObject();
    animator = object ? object->GetComponent<engine::Animator>() : nullptr;
    detail::AddEventAtEndOfFirstClip(animator, "StartEffect");
    maskableGraphic = object ? object->GetComponent<engine::Graphic>() : nullptr;
}

void SplashFlowLight::StartEffect() {
    SetMaterial();
    Invoke("StopEffect", 2.0f);
}

void SplashFlowLight::SetMaterial() {
    // The cast gives null for a graphic of another kind, so one test covers both a missing graphic
    // and a wrong one.
    const auto image = std::dynamic_pointer_cast<engine::Image>(maskableGraphic);
    if (!engine::IsAlive(image) || !image->GetSprite()) {
        return;
    }
    auto shader = engine::Shader::Find(kShaderName);
    if (!shader) {
        return;
    }
    image->SetMaterial(std::make_shared<engine::Material>(std::move(shader)));
    const engine::Sprite& sprite = *image->GetSprite();
    const auto width = static_cast<float>(sprite.TextureWidth());
    const auto height = static_cast<float>(sprite.TextureHeight());
    // The sprite's rectangle as fractions of its whole texture: a sprite 256 wide at x 512 in a
    // texture 1024 wide gives widthRate 0.25 and xOffsetRate 0.5.
    widthRate = sprite.GetRect().width / width;
    heightRate = sprite.GetRect().height / height;
    xOffsetRate = sprite.GetRect().x / width;
    yOffsetRate = sprite.GetRect().y / height;
    SetShaderPrams();
}

void SplashFlowLight::SetShaderPrams() {
    // There is no null test here: SetMaterial must have given the graphic its material just
    // before.
    engine::Material& m = *maskableGraphic->GetMaterial();
    m.SetColor("_FlowlightColor", FlowColor);
    m.SetFloat("_Power", Power);
    m.SetFloat("_MoveSpeed", speed);
    m.SetFloat("_LargeWidth", LargeWidth);
    m.SetFloat("_LittleWidth", LittleWidht);
    m.SetFloat("_Lengthlitandlar", Lenght);
    // Fixed at the moment of writing: 10.1 s after the level load gives (0.1 - 10.1) / 20 = -0.5.
    m.SetFloat("_TimeOffset", (0.1f - engine::Time::TimeSinceLevelLoad()) / 20.0f);
    m.SetFloat("_WidthRate", widthRate);
    m.SetFloat("_HeightRate", heightRate);
    m.SetFloat("_XOffset", xOffsetRate);
    m.SetFloat("_YOffset", yOffsetRate);
    m.SetFloat("_ClipSoftX", 10.0f);
    m.SetFloat("_ClipSoftY", 10.0f);
}

void SplashFlowLight::StopEffect() {
    if (engine::IsAlive(maskableGraphic) && maskableGraphic->GetMaterial()) {
        maskableGraphic->GetMaterial()->SetFloat("_MoveSpeed", 0.0f);
    }
    Invoke("LoadNextScene", 1.0f);
}

void SplashFlowLight::LoadNextScene() {
    engine::SceneManager::LoadSceneAsync(1);
}

}  // namespace gh::splash
