// Hot-update manager as the start-up needs it today (placeholder: no content check or download yet).
#pragma once

#include <optional>

#include "framework/core/mono_base.h"
#include "framework/core/version.h"
#include "platform/engine/routine.h"

namespace TamloFramework::Manager {

// Start-up placeholder until the hot update is built: OnInit only loads the runtime settings and
// ends with success. The root manager adds it, starts OnInit on it and waits for its end.
class UpdateManager : public TamloBase::MonoSingleton<UpdateManager> {
public:
    // Gives the core its version queries.
    void onAwake() override;
    engine::Routine OnInit();

    int mErrorCode = 0;  // negative stops the start-up
    std::optional<Define::Version> mRemoteVersion;
    std::optional<Define::Version> mPackageVersion;
    bool mApkNeedUp = false;

    // Placeholder knobs for tests of the start-up: frames OnInit takes and the code it ends with.
    static inline int sPlaceholderFrames = 0;
    static inline int sPlaceholderErrorCode = 0;
};

}  // namespace TamloFramework::Manager
