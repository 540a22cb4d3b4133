// Sound manager as the start-up needs it today (placeholder: plays nothing yet).
#pragma once

#include "framework/core/mono_base.h"

namespace TamloFramework::Manager {

// Start-up placeholder until the sound manager is built: the component the start-up creates on its
// own "SoundManager" scene object.
class SoundManager : public TamloBase::MonoSingleton<SoundManager> {
public:
    // Keeps its scene object across scene loads.
    void onStart() override;
};

}  // namespace TamloFramework::Manager
