// The flowing-light splash: at the end of the first clip of the animator on its object it gives the
// object's image a new "UI/Unlit/Flowlight" material and writes the light's 13 properties, stops the
// light's movement 2 s of scaled time later, and 1 s after that starts loading scene 1 asynchronously
// (the operation is not kept). Its later steps run by method name (an animation event, then delayed
// calls), so the names in `Methods` are its contract with the engine.
//
// Silent outcomes, none of them reported:
// - no animator, no controller or no clips: nothing is hooked and the component never moves on;
// - the graphic is missing or not an image, the image has no sprite, or no shader of that name is
//   registered: no material is made and nothing is written when the effect starts; the stop (on the
//   graphic's own material, when it has a graphic with one) and the scene load still come.
//
// It keeps the object's animator and graphic (shared) from its creation on.
#pragma once

#include "platform/engine/Animation.hpp"
#include "platform/engine/Component.hpp"
#include "platform/engine/Graphic.hpp"
#include "platform/engine/Material.hpp"
#include "platform/engine/MethodTable.hpp"

namespace gh::splash {

class SplashFlowLight final : public engine::Component {
  public:
    static constexpr const char* kShaderName = "UI/Unlit/Flowlight";

    // Settings a scene may override, under these names.
    engine::Color FlowColor = engine::Color::White();
    float Power = 0.55f;
    float speed = 5.0f;
    float LargeWidth = 0.003f;
    float LittleWidht = 0.0003f;
    float Lenght = 0.1f;

    // Sets up the material at once, then asks for "StopEffect" after 2 s.
    void StartEffect();

  private:
    void SetMaterial();
    void SetShaderPrams();
    void StopEffect();
    void LoadNextScene();

    float widthRate = 1.0f;
    float heightRate = 1.0f;
    float xOffsetRate = 0.0f;
    float yOffsetRate = 0.0f;
    lang::Ref<engine::Graphic> maskableGraphic;
    lang::Ref<engine::Animator> animator;

  public:
    static inline const engine::MethodTable Methods{
        {"StartEffect", &SplashFlowLight::StartEffect},
        {"StopEffect", &SplashFlowLight::StopEffect},
        {"LoadNextScene", &SplashFlowLight::LoadNextScene},
    };

  protected:
    // Keeps the animator, adds the event "StartEffect" at the end of the first clip, keeps the graphic.
    void Awake() override;
};

}  // namespace gh::splash
