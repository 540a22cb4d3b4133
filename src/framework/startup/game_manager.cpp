/*
 * Drives the game from launch to running scripts as a chain of coroutines and callbacks, with
 * `mPhase` recording how far it has come. `onStart` begins with the update step, an optional
 * mini-game follows in review mode, and `OnInit` then adds the core managers and waits for the
 * resource manager. Its callback reaches `OnResourceInited`, which runs the entry script and lets
 * `OnLuaInited` finish. `update` watches for a content failure during that wait. A Lua restart
 * tears the script side down and joins the same path again at `OnResourceInited`. Platform answers
 * are passed straight on to `SdkBridge`.
 */
#include "framework/startup/game_manager.h"

#include "framework/core/app_const.h"
#include "framework/core/camera_util.h"
#include "framework/core/clock/clock_manager.h"
#include "framework/core/event/event_name.h"
#include "framework/core/event/lua_dispatcher.h"
#include "framework/core/tick_manager.h"
#include "framework/core/util.h"
#include "framework/core/version.h"
#include "framework/net/network_manager.h"
#include "framework/net/rmi/mq.h"
#include "framework/resources/resource_manager.h"
#include "framework/resources/lua_loader.h"
#include "framework/script/lua_manager.h"
#include "framework/script/sdk_bridge.h"
#include "framework/sound/sound_manager.h"
#include "framework/update/app_view.h"
#include "framework/update/update_manager.h"
#include "platform/engine/application.h"
#include "platform/engine/engine.h"
#include "platform/engine/log/log.h"
#include "platform/engine/screen.h"
#include "platform/engine/time.h"
#include "platform/lua/logger.h"
#include "platform/ui/tweens.h"
#include "platform/ui/ui_config.h"
#include "platform/ui/ui_content_scaler.h"
#include "platform/ui/ui_root.h"
#include "platform/ui/ui_stage.h"

namespace TamloFramework::Manager {

using Define::AppConst;
using engine::Log;

namespace {
// Portrait layout size: the content scale is built from it, and `SetupUI` compares the screen with
// it.
constexpr int kDesignWidth = 750;
constexpr int kDesignHeight = 1600;
}  // namespace

void GameManager::stampNow() { sNow = engine::Time::realtimeSinceStartup(); }

void GameManager::onAwake() {
    MonoSingleton::onAwake();
    // The hooks capture nothing and look the instance up on each call, so one that fires after the
    // manager is gone does nothing.
    CoreHooks::gameState = [](int state) {
        if (GameManager* gm = instance()) gm->OnGameState(state);
    };
    CoreHooks::gameRestartLua = [](int param) {
        if (GameManager* gm = instance()) gm->OnGameRestartLua(param);
    };
}

void GameManager::onStart() {
    MonoSingleton::onStart();
    Log::info("start-up 2: GameManager starts");
    engine::Engine::instance().dontDestroyOnLoad(go());
    engine::Application::setTargetFrameRate(AppConst::TargetFrame);
    engine::Screen::setSleepTimeout(engine::SleepTimeout::NeverSleep);
    stampNow();
    // The rest of the start-up runs in this coroutine and what it starts, so `onStart` itself
    // returns without waiting for the update.
    startRoutine(LittleGameStart());
}

void GameManager::update() {
    // Ticks run in every phase, also during start-up and after it has stopped.
    Tick::TickManager::instance()->OnUpdate(engine::Time::deltaTime());
    // The resource manager's callback reports only that it is ready, so a failed load has to be
    // polled for here or the game would wait for ever.
    if (mPhase == Phase::WaitingForLuaBundles) {
        ResourceManager* rm = ResourceManager::instance();
        if (rm && rm->startFailed()) {
            Log::error("start-up 5: the content cannot load (" + rm->lastLoadError() + "); start-up stops");
            // The player sees why the game does not start.
            using TamloGame::Module::Mono::AppView;
            if (AppView* view = AppView::Instance()) view->OnErrorCode(-3);
            // Leaving the waiting phase makes this branch run once, even if further frames pass
            // before the application quits.
            mPhase = Phase::Stopped;
            engine::Application::quit(1);
        }
    }
}

engine::Routine GameManager::LittleGameStart() {
    mPhase = Phase::WaitingForUpdate;
    Log::info("start-up 3: adding UpdateManager, waiting for its OnInit");
    // Held weakly because the component could be destroyed while the coroutine waits for it; the
    // reference is tested again after the wait.
    engine::ObjectRef<UpdateManager> update = go()->addComponent<UpdateManager>();
    // Falls back to an existing instance when adding the component yields none.
    if (!update) update = UpdateManager::instance();
    if (!update) {
        Log::error("start-up 3: no UpdateManager; start-up stops");
        mPhase = Phase::Stopped;
        co_return;
    }
    // Started on the update manager itself, so the routine belongs to that component, and this one
    // only waits for its handle.
    engine::RoutineHandle init = update->startRoutine(update->OnInit());
    co_await init;

    // Negative codes mean failure; zero and above let the start-up go on. A component that
    // vanished during the wait is logged as -1.
    if (!update || update->mErrorCode < 0) {
        Log::error("start-up 3: update failed (mErrorCode " + std::to_string(update ? update->mErrorCode : -1) +
                   "); start-up stops");
        mPhase = Phase::Stopped;
        co_return;
    }
    Log::info("start-up 3: update done");
    // The normal start skips the mini-game but still goes through its end callback, so `OnInit` is
    // started from one place.
    if (!AppConst::IsReview) {
        LittleGameEndCallback();
        co_return;
    }

    mPhase = Phase::LittleGame;
    // The resource version is added as a query, so a new version gives a new address: version 42
    // ends in "small_assets.ab?v=42".
    const std::string url = Utility::Util::CDNUrl() + "small_assets" + "." + "ab" + "?v=" +
                            std::to_string(Utility::Util::GetResVersionNumber());
    Log::info("start-up 3: review mode, loading the mini-game " + url);
    // An unset hook gives a null request and takes the same failure path as a hook that returns
    // none.
    std::unique_ptr<LittleGameRequest> request =
        CoreHooks::littleGameRequest ? CoreHooks::littleGameRequest(url) : nullptr;
    if (!request) {
        Log::error("Failed to load AssetBundle!");
        mPhase = Phase::Stopped;
        co_return;
    }
    co_await *request;
    if (!request->succeeded()) {
        Log::error("Failed to load AssetBundle!");
        Log::error(request->error());
        mPhase = Phase::Stopped;
        co_return;  // the request is disposed with the routine
    }
    // The bundle stays loaded until the mini-game ends.
    _littleGameBundle = std::move(request);
    if (!_littleGameBundle->InstantiateSmallGame()) {
        // Nothing would ever end the mini-game phase: go on with the start-up instead of hanging.
        Log::warning("start-up 3: the mini-game bundle holds no SmallGame template; going on without it");
        LittleGameEndCallback();
        co_return;
    }
    // Kept in a member so that `LittleGameEndCallback` can show the canvas again without searching
    // for it. On the paths that skip the mini-game it stays empty, and nothing is toggled.
    _startViewCanvas = engine::Engine::instance().find("StartViewCanvas");
    if (engine::SceneObject* canvas = _startViewCanvas.get()) canvas->setActive(false);
}

void GameManager::LittleGameEndCallback() {
    // The mini-game phase ends once: a second call must not run the start-up again.
    if (mLittleGameEnded) return;
    mLittleGameEnded = true;
    Log::info("start-up 4: LittleGameEndCallback");
    if (engine::SceneObject* canvas = _startViewCanvas.get()) canvas->setActive(true);
    if (_littleGameBundle) {
        // Unloading is an explicit step made before the request object is let go.
        _littleGameBundle->UnloadBundle();
        _littleGameBundle.reset();
    }
    startRoutine(OnInit());
}

engine::Routine GameManager::OnInit() {
    mPhase = Phase::CoreManagers;
    Log::info("start-up 5: OnInit");
    co_await engine::endOfFrame();

    // Set before the `LuaManager` is added, so its first log lines already follow the debug
    // switch.
    lua::Logger::setEnabled(AppConst::DebugLog());
    engine::SceneObject* root = go();
    root->addComponent<LuaManager>();
    root->addComponent<NetworkManager>();
    root->addComponent<ResourceManager>();
    // Sound gets a scene object of its own, while the other three managers share this component's
    // object.
    engine::SceneObject* sound = engine::Engine::instance().createSceneObject("SoundManager");
    sound->addComponent<SoundManager>();
    Utility::CameraUtil::initCameraCtrl();
    SetupUI();
    Log::info("start-up 5: core managers added, UI set up");
    co_await engine::endOfFrame();

    co_await engine::endOfFrame();

    // The phase changes before the callback is registered: should the callback run at once and
    // stop the start-up, a later assignment would overwrite `Stopped`.
    mPhase = Phase::WaitingForLuaBundles;
    if (ResourceManager* rm = ResourceManager::instance()) {
        // The resource manager may outlive this component at exit: call back only while it lives.
        rm->InitedCallback([self = engine::ObjectRef<GameManager>(this)] {
            if (GameManager* gm = self.get()) gm->OnResourceInited();
        });
        Log::info("start-up 5: waiting for the first Lua bundle group");
    } else {
        Log::error("start-up 5: no ResourceManager; start-up stops");
        mPhase = Phase::Stopped;
    }
}

void GameManager::SetupUI() {
    ui::UIConfig::setPixelPerfect(true);
    ui::UIContentScaler::setContentScale(kDesignWidth, kDesignHeight);
    const int width = engine::Screen::width();
    const int height = engine::Screen::height();
    ui::UIRoot::safeWidth = ui::UIRoot::baseWidth = static_cast<float>(width);
    ui::UIRoot::safeHeight = ui::UIRoot::baseHeight = static_cast<float>(height);
    if (height > 0) {
        // World units per pixel: the camera shows twice its orthographic size in height, so a size
        // of 5 on 1600 pixels gives 10 / 1600 = 0.00625. A height of 0 would divide by zero, hence
        // the test.
        ui::UIStage::setSize(width, height, 2.0f * ui::UIStage::defaultCameraOrthographicSize() / static_cast<float>(height));
    } else {
        Log::warning("UI set-up: screen height is 0; stage size left as it was");
    }
    // Only a screen smaller in both directions gets its own size as design resolution: 720 x 1280
    // does, while 720 x 1600 keeps 750 x 1600.
    if (width < kDesignWidth && height < kDesignHeight) {
        ui::StageContentScaler& scaler = ui::UIStage::contentScaler();
        scaler.designResolutionX = width;
        scaler.designResolutionY = height;
        scaler.apply();
    }
    const engine::Rect safe = engine::Screen::safeArea();
    const bool allZero = safe.x == 0 && safe.y == 0 && safe.width == 0 && safe.height == 0;
    // A safe area that starts above 0 only switches the margins on; their sizes are fixed and not
    // calculated from the rectangle.
    if (!allZero && safe.y > 0) {
        ui::UIRoot::safeTop = 66;
        ui::UIRoot::safeBottom = 68;
    }
}

// Entered from the resource manager's callback on the first start and directly from `LuaRestart`,
// so everything here has to bear being run again.
void GameManager::OnResourceInited() {
    stampNow();
    Log::info("start-up 6: OnResourceInited, running MainGame/Base/Main");
    // The loader finds the resource manager at the time of each request and returns null when
    // there is none.
    ui::UIConfig::setShaderLoader([](const std::string& name) -> engine::Object* {
        ResourceManager* rm = ResourceManager::instance();
        return rm ? rm->GetShader(name) : nullptr;
    });
    LuaManager* lm = LuaManager::instance();
    if (!lm) {
        Log::error("start-up 6: no LuaManager; scripts not started");
        return;
    }
    // Has to come before the entry script, which runs on this manager.
    lm->InitStart();
    // When set, this function replaces the entry script entirely; it reports no result, so
    // start-up goes on after it.
    if (sRunEntryScript) {
        sRunEntryScript(*lm);
    } else if (!lm->DoFile("MainGame/Base/Main")) {
        // Nothing drives the game without its entry script: end with a failure, not a silent idle.
        Log::error("start-up 6: the entry script MainGame/Base/Main did not run; quitting");
        mPhase = Phase::Stopped;
        engine::Application::quit(1);
        return;
    }
    startRoutine(OnLuaInited());
}

engine::Routine GameManager::OnLuaInited() {
    co_await engine::endOfFrame();
    co_await engine::endOfFrame();
    Log::info("start-up 7: EventName.Init, LuaDispatcher.init");
    Event::EventName::Init();
    Event::LuaDispatcher::instance()->init();
    // Reached only after the event names and the dispatcher are set up, so this phase tells that
    // scripts can use both.
    mPhase = Phase::LuaRunning;
}

void GameManager::OnGameState(int state) {
    stampNow();
    // States 6, 7 and 8 each ask for late Lua bundles; any other state, such as 5 or 9, only
    // refreshes the time stamp.
    if (state >= 6 && state <= 8) {
        if (ResourceManager* rm = ResourceManager::instance()) rm->InitLuaBundleLate(state);
    }
}

void GameManager::OnGameRestartLua(int) {
    // A second request while one runs would build two hosts and run the entry script twice.
    if (mRestart.isRunning()) {
        Log::warning("Lua restart already running; request ignored");
        return;
    }
    // The handle is kept because the guard above asks it whether a restart is still under way.
    mRestart = startRoutine(LuaRestart());
}

engine::Routine GameManager::LuaRestart() {
    Log::info("Lua restart: tearing the script side down");
    // Moves away from `LuaRunning` while no scripts run. The wait for bundles is not repeated,
    // since the resource manager stays alive throughout.
    mPhase = Phase::CoreManagers;
    // Tweens, the network session and the message handlers are dealt with first, while the Lua
    // state they may refer to is still open.
    ui::Tweens::killAll();
    if (NetworkManager* nm = NetworkManager::instance()) nm->DestroyLuaSession();
    // The script handlers hold functions of the state about to close; framework handlers stay.
    CEngine::Framework::MQ::MessageQueue::instance().clearTypeHandler(1);
    ClockManager::instance()->resetSetverDateNum();
    // Deferred to the end of the frame: the restart may have been asked for from inside a script.
    if (LuaManager* lm = LuaManager::instance()) engine::Engine::instance().destroy(lm);
    co_await engine::endOfFrame();

    // With the wait before it, three frame ends pass before cleaning up, which leaves the deferred
    // destroy time to finish.
    for (int i = 0; i < 2; ++i) co_await engine::endOfFrame();

    // Load callbacks left from the old scripts are dropped before the new manager exists, so none
    // of them can fire into the new state.
    if (ResourceManager* rm = ResourceManager::instance()) rm->ClearLoadCb();
    Utility::Util::ClearMemory(true);
    co_await engine::endOfFrame();

    for (int i = 0; i < 5; ++i) co_await engine::endOfFrame();

    Log::info("Lua restart: new LuaManager");
    // Added only after the old manager is gone, so `instance()` in `OnResourceInited` finds the
    // new one.
    go()->addComponent<LuaManager>();
    co_await engine::endOfFrame();

    for (int i = 0; i < 2; ++i) co_await engine::endOfFrame();

    OnResourceInited();
}

void GameManager::onDestroy() {
    // A duplicate that is destroyed must not tear down what the real instance still uses. The
    // question comes before the base class call, which may change the answer.
    if (instance() == this) {
        // The session goes first, while the pools and resources it may still refer to exist; the
        // Lua loader is disposed of last.
        if (NetworkManager* nm = NetworkManager::instance()) nm->DestroyLuaSession();
        if (CoreHooks::poolClear) CoreHooks::poolClear();
        if (ResourceManager* rm = ResourceManager::instance()) rm->Clear();
        Loader::LuaLoader::Dispose();
    }
    MonoSingleton::onDestroy();
}

// The platform bridge keeps the pending requests; the root manager only receives the answers.
void GameManager::WxGetStorageBack(const std::string& json) { Utility::SdkBridge::WxGetStorageBack(json); }
// Answers sent with `ScriptAnswer` carry their operation name as text, so that text has to match
// the name the scripts expect. The `Back` calls to functions of the same name complete a callback
// that the bridge holds.
void GameManager::InitCallBack(const std::string& json) { Utility::SdkBridge::ScriptAnswer("InitCallBack", json); }
void GameManager::SdkInfoCallBack(const std::string& json) { Utility::SdkBridge::ScriptAnswer("SdkInfoCallBack", json); }
void GameManager::ZunaLoginBack(const std::string& json) { Utility::SdkBridge::ScriptAnswer("ZunaLoginBack", json); }
// The one answer without a JSON argument, so it has its own bridge function and does not go
// through `ScriptAnswer` here.
void GameManager::ZunaLogoutBack() { Utility::SdkBridge::ZunaLogoutBack(); }
void GameManager::ZunaShowOrderBack(const std::string& json) { Utility::SdkBridge::ScriptAnswer("ZunaShowOrderBack", json); }
void GameManager::ZunaCheckMsgBack(const std::string& json) { Utility::SdkBridge::ZunaCheckMsgBack(json); }
void GameManager::ZunaGetBindSmsCodeBack(const std::string& json) { Utility::SdkBridge::ZunaGetBindSmsCodeBack(json); }
void GameManager::ZunaBindTelBack(const std::string& json) { Utility::SdkBridge::ZunaBindTelBack(json); }
void GameManager::InstallApkBack(const std::string& json) { Utility::SdkBridge::ScriptAnswer("InstallApkBack", json); }

}  // namespace TamloFramework::Manager
