// The root manager: brings the application up over several frames, ticks, restarts Lua, shuts down.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "framework/core/core_hooks.h"
#include "framework/core/mono_base.h"
#include "platform/engine/routine.h"

namespace TamloFramework::Manager {

class LuaManager;

class GameManager : public TamloBase::MonoSingleton<GameManager> {
public:
    // Real time since the application started, stamped at the start-up milestones.
    static inline float sNow = 0;

    // How the start-up runs its entry script on the started host; the script console replaces it
    // with its file. Empty: "MainGame/Base/Main" through the script loader.
    static inline std::function<void(LuaManager&)> sRunEntryScript;

    void onAwake() override;
    void onStart() override;
    void onDestroy() override;
    void update() override;

    void LittleGameEndCallback();
    // 6, 7 and 8 ask for the late Lua bundle group of that state; every state stamps sNow.
    void OnGameState(int state);
    // Starts the Lua restart; `param` is not used.
    void OnGameRestartLua(int param);
    void WebToQelFunction(const std::string&) {}

    // Answers of the native platform bridge, addressed to the root manager by name.
    void WxGetStorageBack(const std::string& json);
    void InitCallBack(const std::string& json);
    void SdkInfoCallBack(const std::string& json);
    void ZunaLoginBack(const std::string& json);
    void ZunaLogoutBack();
    void ZunaShowOrderBack(const std::string& json);
    void ZunaCheckMsgBack(const std::string& json);
    void ZunaGetBindSmsCodeBack(const std::string& json);
    void ZunaBindTelBack(const std::string& json);
    void InstallApkBack(const std::string& json);

    // The UI set-up of the start-up, on the current screen size and safe area.
    static void SetupUI();

    // The start-screen object while the mini-game hides it.
    engine::ObjectRef<engine::SceneObject> _startViewCanvas;
    // The mini-game bundle while it is loaded.
    std::unique_ptr<LittleGameRequest> _littleGameBundle;

    // Where the start-up is (for logs and tests).
    enum class Phase { WaitingForUpdate, LittleGame, CoreManagers, WaitingForLuaBundles, LuaRunning, Stopped };
    Phase phase() const { return mPhase; }

private:
    engine::Routine LittleGameStart();
    engine::Routine OnInit();
    void OnResourceInited();
    engine::Routine OnLuaInited();
    engine::Routine LuaRestart();
    void stampNow();

    Phase mPhase = Phase::WaitingForUpdate;
    bool mLittleGameEnded = false;
    engine::RoutineHandle mRestart;
};

}  // namespace TamloFramework::Manager
