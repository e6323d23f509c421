// Root of the engine's own objects (scene objects, components, loaded assets). An engine object can
// be destroyed while host code still holds a Ref to it: the Ref stays valid (memory is reference
// counted) but the object then tests as dead. Use IsAlive() wherever the host would test an engine
// object against null.
#pragma once

#include <type_traits>

#include "platform/lang/Object.hpp"

namespace gh::engine {

class EngineObject : public lang::Object {
  public:
    // True once the engine destroyed the object; never turns false again.
    bool IsDestroyed() const noexcept { return destroyed_; }

  protected:
    void MarkDestroyed() noexcept { destroyed_ = true; }

  private:
    bool destroyed_ = false;
};

// The engine's null test: false for a null Ref and for a destroyed engine object.
template <class T>
bool IsAlive(const lang::Ref<T>& object) noexcept {
    if constexpr (std::is_base_of_v<EngineObject, T>) {
        return object && !object->IsDestroyed();
    } else {
        if (!object) {
            return false;
        }
        const auto* engineObject = dynamic_cast<const EngineObject*>(object.get());
        return engineObject == nullptr || !engineObject->IsDestroyed();
    }
}

}  // namespace gh::engine
