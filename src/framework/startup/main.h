// Entry component of the first scene: brings up the root manager on its first frame.
#pragma once

#include "framework/core/mono_base.h"

namespace TamloFramework {

class Main : public TamloBase::MonoBase {
public:
    void onStart() override;
};

}  // namespace TamloFramework
