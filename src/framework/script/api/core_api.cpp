// Script registration of the application core: bases, settings, utilities, camera helpers.
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "framework/core/app_const.h"
#include "framework/core/camera_util.h"
#include "framework/core/enums.h"
#include "framework/core/util.h"
#include "framework/resources/resource_manager.h"
#include "framework/script/csharp_util.h"
#include "framework/script/ref_util.h"
#include "framework/script/api/script_api.h"
#include "framework/script/sdk_bridge.h"
#include "platform/engine/camera.h"
#include "platform/engine/input.h"
#include "platform/engine/log/log.h"
#include "platform/engine/texture.h"
#include "platform/ui/ui_root.h"
#include "framework/update/apk_update_mng.h"

namespace TamloFramework {

namespace {

using Define::AppConst;
using Define::AppRunTimeInfo;
using Utility::CameraUtil;
using Utility::CSharpUtil;
using Utility::SdkBridge;
using Utility::Util;

// Wraps a script function that takes one string. GetDeviceInfo, WxGetStorage, ZunaGetBindSmsCode
// and ZunaBindTel below pass their callback argument through here, so a script that gives no
// function is handled in one place.
Utility::TextCallback textCallback(lua::Function fn) {
    // An absent function gives an empty TextCallback rather than a lambda around nothing. The
    // receiver can therefore test the callback itself to learn whether the script wants an answer.
    if (!fn) return {};
    lua::Callback cb(std::move(fn));
    // The capture is by value because cb is a local of this function and the answer may come after
    // it has returned; a reference would dangle. std::function also copies its target, so what is
    // captured has to be copyable.
    return [cb](const std::string& text) { cb(text); };
}

// A key name a script got wrong reads as never pressed, and is told once.
bool knownKey(const std::string& key) {
    // Known names leave here at once, so the set below is touched only for wrong ones. The three
    // key methods call this on the left of &&, which means Input is never asked about a name it
    // does not list.
    if (engine::Input::isKeyName(key)) return true;
    // Static, so the memory of warned names lasts as long as the process and is shared by every
    // Lua state: a script environment started afresh does not repeat warnings already given.
    static std::set<std::string> told;
    // insert().second is true only when the name was not in the set yet. A script polling
    // getKey("spcae") each frame logs one warning on the first frame; on later frames the insert
    // reports false and only the false result remains.
    if (told.insert(key).second) engine::Log::warning("Engine.Input: no key named '" + key + "'");
    return false;
}

// Classes and members are entered by chained calls, each acting on the class opened by the cls
// before it. Most members here are lambdas evaluated at the moment a script reads them, so values
// such as mousePosition or safeTop follow the running client and are not fixed at registration.
void registerEngineExtras(lua::State& state) {
    // The pointer as the player uses it: the mouse as pointer 0 (button 0), touches by id, and the
    // world point under a screen point for a camera. Keys by name (engine::KeyEvent lists them):
    // held, pressed this frame, released this frame; the text typed for this frame. A window has
    // keys; a headless run has none.
    lua::module(state, "Engine")
        .cls<engine::Input>("Input")
        .staticMethod("getKey", [](const std::string& key) { return knownKey(key) && engine::Input::getKey(key); })
        .staticMethod("getKeyDown", [](const std::string& key) { return knownKey(key) && engine::Input::getKeyDown(key); })
        .staticMethod("getKeyUp", [](const std::string& key) { return knownKey(key) && engine::Input::getKeyUp(key); })
        .staticProperty("inputString", [] { return engine::Input::inputString(); })
        .staticProperty("keyNames", [] {
            // Bound to one name first so that begin and end below surely come from the same
            // container. The script then gets a vector of its own, and changing it cannot alter
            // the engine's list.
            const auto& names = engine::Input::keyNames();
            return std::vector<std::string>(names.begin(), names.end());
        })
        .staticProperty("mousePosition", [] { return engine::Input::mousePosition(); })
        .staticMethod("getMouseButton", [](int button) { return engine::Input::getMouseButton(button); })
        .staticMethod("getMouseButtonDown", [](int button) { return engine::Input::getMouseButtonDown(button); })
        .staticMethod("getMouseButtonUp", [](int button) { return engine::Input::getMouseButtonUp(button); })
        .staticProperty("touchCount", [] { return engine::Input::touchCount(); })
        .staticMethod("screenToWorld", [](engine::Camera* camera, engine::Vector2 screen) -> std::optional<engine::Vector3> {
            // A missing camera yields the empty optional, meaning no point, before the dereference
            // in the next statement, which needs a real camera.
            if (!camera) return std::nullopt;
            return engine::Input::screenToWorld(*camera, screen);
        });
    // The binding layer's engine set has no camera or texture yet; the script API hands both out.
    lua::module(state, "Engine")
        .cls<engine::Camera>("Camera")
        .base<engine::Component>()
        .property("cullingMask", &engine::Camera::cullingMask, &engine::Camera::setCullingMask)
        .property("orthographic", &engine::Camera::orthographic, &engine::Camera::setOrthographic)
        .property("orthographicSize", &engine::Camera::orthographicSize, &engine::Camera::setOrthographicSize)
        .property("fieldOfView", &engine::Camera::fieldOfView, &engine::Camera::setFieldOfView)
        .staticProperty("main", []() { return engine::Camera::main(); });
    // Sizes have getters and no setters, and no constructor is registered here. A script therefore
    // gets its textures from calls that hand one out, such as Util.getScreenTexture in
    // registerUtil, and cannot resize them through these members.
    lua::module(state, "Engine")
        .cls<engine::Texture>("Texture")
        .property("width", [](engine::Texture& t) { return t.width(); })
        .property("height", [](engine::Texture& t) { return t.height(); })
        // r, g, b, a in 0..1 of the pixel in column x, row y from the top; clear outside.
        .method("getPixel", [](engine::Texture& t, int x, int y) {
            // Coordinates go through unchanged, with no shift for Lua's habit of counting from 1.
            const engine::Color c = t.getPixel(x, y);
            // The tuple hands back four separate numbers instead of one Color table, so a script
            // writes: local r, g, b, a = texture:getPixel(x, y).
            return std::make_tuple(c.r, c.g, c.b, c.a);
        });
    // The values of the UI set-up: design size, safe-area size and insets, in UI units.
    lua::module(state, "UI")
        .cls<ui::UIRoot>("UIRoot")
        .staticProperty("baseWidth", [] { return ui::UIRoot::baseWidth; })
        .staticProperty("baseHeight", [] { return ui::UIRoot::baseHeight; })
        .staticProperty("safeWidth", [] { return ui::UIRoot::safeWidth; })
        .staticProperty("safeHeight", [] { return ui::UIRoot::safeHeight; })
        .staticProperty("safeTop", [] { return ui::UIRoot::safeTop; })
        .staticProperty("safeBottom", [] { return ui::UIRoot::safeBottom; });
}

// go and trans are registered with a getter and a setter, so scripts can replace both as well as
// read them. No constructor is offered: scripts work on components that native code made.
void registerBases(lua::State& state) {
    // Module and class name join into the full script name, here TamloBase.MonoBase. These strings
    // are what scripts look up, so renaming one breaks scripts even though the C++ still compiles.
    lua::module(state, "TamloBase")
        .cls<TamloBase::MonoBase>("MonoBase")
        .base<engine::Component>()
        .property("go", &TamloBase::MonoBase::go, &TamloBase::MonoBase::setGo)
        .property("trans", &TamloBase::MonoBase::trans, &TamloBase::MonoBase::setTrans)
        .method("Dispose", &TamloBase::MonoBase::Dispose)
        .method("ToString", &TamloBase::MonoBase::ToString);
}

// AppRunTimeInfo is the editable record and AppConst the settings in force. To change a setting, a
// script takes a record, edits it and hands it back: setting info.debugLog = true has no effect on
// AppConst.DebugLog until AppConst.SetRuntimeInfo(info) is called.
void registerAppConst(lua::State& state) {
    lua::module(state, "TamloFramework.Define")
        .cls<AppRunTimeInfo>("AppRunTimeInfo")
        .ctor<>()
        .field("debugLog", &AppRunTimeInfo::debugLog)
        .field("isPlus", &AppRunTimeInfo::isPlus)
        .field("abExtract", &AppRunTimeInfo::abExtract)
        .field("webUrl", &AppRunTimeInfo::webUrl)
        .field("isWebPage", &AppRunTimeInfo::isWebPage)
        .field("sChannel", &AppRunTimeInfo::sChannel)
        .field("ClientID", &AppRunTimeInfo::ClientID);

    // The kind of registration decides what a script sees. constant copies its text now,
    // staticField is given the address of the live variable, and staticProperty calls its getter
    // on each read. A value that can change while the client runs must not be registered as a
    // constant.
    lua::module(state, "TamloFramework.Define")
        .cls<AppConst>("AppConst")
        .ctor<>()
        .staticField("PackageName", &AppConst::PackageName)
        .constant("ExtName", std::string(AppConst::ExtName))
        .constant("AppName", std::string(AppConst::AppName))
        .staticProperty("TargetFrame", [] { return AppConst::TargetFrame; })
        .constant("FilesName", std::string(AppConst::FilesName))
        .constant("VersionName", std::string(AppConst::VersionName))
        .constant("AppConfigName", std::string(AppConst::AppConfigName))
        .constant("sFontHash", std::string(AppConst::sFontHash))
        // A copy: scripts change the settings only through SetRuntimeInfo.
        .staticProperty("runtimeInfo", []() -> std::unique_ptr<AppRunTimeInfo> {
            // A null pointer stands for settings that are not set yet. Scripts can test
            // runtimeInfo for this before they read the properties further down that raise in that
            // state.
            if (!AppConst::HasRuntimeInfo()) return nullptr;
            // Each read allocates a new record and passes its ownership on. Two reads give two
            // independent objects, so AppConst.runtimeInfo.debugLog = true edits a temporary that
            // nobody keeps; a script must hold the record in a local first.
            return std::make_unique<AppRunTimeInfo>(AppConst::runtimeInfo());
        })
        .staticField("model", &AppConst::model)
        .staticField("benchmarkLevel", &AppConst::benchmarkLevel)
        .staticField("IsiPhone", &AppConst::IsiPhone)
        .staticField("IsiPad", &AppConst::IsiPad)
        .staticField("IsReview", &AppConst::IsReview)
        .staticField("sLogo", &AppConst::sLogo)
        .staticField("sServerBg", &AppConst::sServerBg)
        .staticField("iProxyId", &AppConst::iProxyId)
        .staticField("isPCWindows", &AppConst::isPCWindows)
        // Read before the settings are set, these raise (the settings are read first at start-up).
        .staticProperty("DebugLog", &AppConst::DebugLog)
        .staticProperty("IsPlus", &AppConst::IsPlus)
        .staticProperty("AbExtract", &AppConst::AbExtract)
        .staticProperty("WebUrl", []() { return AppConst::WebUrl(); })
        .staticProperty("IsWebPage", &AppConst::IsWebPage)
        .staticProperty("sChannel", &AppConst::sChannel)
        .staticProperty("ClientID", []() { return AppConst::ClientID(); })
        .staticMethod("SetRuntimeInfo", [](const AppRunTimeInfo* info) {
            // Passing nil sends an empty optional, that is, no settings at all, instead of
            // dereferencing null. Otherwise the record is copied, so edits the script makes to its
            // object afterwards do not reach the settings until it calls this again.
            AppConst::SetRuntimeInfo(info ? std::optional<AppRunTimeInfo>(*info) : std::nullopt);
        });
}

// One script class fronts two C++ ones, Util and SdkBridge, so scripts call Util.ZunaLogin and
// never name the bridge. Functions whose arguments already fit are bound by address; those taking
// a script function go through a lambda that converts it. callbackArgs describes the method
// registered just before it, so the two must stay together when entries are moved. Operations that
// do nothing here are still registered, because calling an absent name would raise an error in the
// script.
void registerUtil(lua::State& state) {
    lua::module(state, "TamloFramework.Utility")
        .cls<Util>("Util")
        .ctor<>()
        .staticProperty("DataPath", &Util::DataPath)
        .staticMethod("AppContentPath", &Util::AppContentPath)
        .staticMethod("CDNUrl", &Util::CDNUrl)
        .staticMethod("SetCDNWebDir", &Util::SetCDNWebDir)
        .staticMethod("GetVersion", &Util::GetVersion)
        .staticMethod("GetPackageVersion", &Util::GetPackageVersion)
        .staticMethod("IsApkNeedUpdate", &Util::IsApkNeedUpdate)
        // Forwards to the live package updater; nothing when there is none.
        .staticMethod("StartDownLoadAPK",
                      [](lua::Function fn, lua::Table caller) {
                          // Looked up on each call, not at registration, so an updater created
                          // later is still found and one that is gone is not used.
                          auto* mng = TamloGame::Module::Mono::ApkUpdateMng::Instance();
                          // Without an updater the function is never called, not even with a
                          // failure code, so a script must not wait for a report in that case.
                          if (!mng) return;
                          // caller is stored beside the function and arrives as its first
                          // argument, ahead of the values passed below. This lets a script hand
                          // over a method and its object together.
                          lua::Callback cb(std::move(fn), std::move(caller));
                          // Both values are 64-bit, and the second doubles as a status when
                          // negative. 1024 bytes of 4096 reach the script as (caller, 1024, 4096),
                          // a failed download as (caller, 0, -3). The lambda keeps its own copy of
                          // cb, since reports come repeatedly and this method returns first.
                          mng->StartDownLoadAPK([cb](int64_t a, int64_t b) { cb(a, b); });
                      })
        .callbackArgs("(caller, a, b): progress (bytes, size), (0, -1) install, (0, -2) no description, (0, -3) download failed")
        .staticMethod("md5", [](std::string_view s) { return Util::md5(s); })
        .staticMethod("GetTime", &Util::GetTime)
        .staticMethod("GetDeviceInfo", [](lua::Function fn) { Util::GetDeviceInfo(textCallback(std::move(fn))); })
        .callbackArgs("(json: string): the device record")
        .staticMethod("Log", [](std::string_view s) { Util::Log(s); })
        .staticMethod("LogWarning", [](std::string_view s) { Util::LogWarning(s); })
        .staticMethod("LogError", [](std::string_view s) { Util::LogError(s); })
        .staticMethod("ResLog", &Util::ResLog)
        .staticMethod("CleanByScene", &Util::CleanByScene)
        .staticMethod("ClearMemory", &Util::ClearMemory)
        .staticMethod("CallMethod",
                      [](const std::string& module, const std::string& func, std::optional<std::vector<lua::Value>> args)
                          -> std::optional<std::vector<lua::Value>> {
                          // A list left out becomes an empty one, so CallMethod("Bag", "Open") and
                          // CallMethod("Bag", "Open", {}) do the same. The result is optional too,
                          // which keeps no result apart from an empty list.
                          return Util::CallMethod(module, func, args.value_or(std::vector<lua::Value>{}));
                      })
        .staticMethod("getScreenTexture",
                      [](lua::Function fn, lua::Table caller) {
                          lua::Callback cb(std::move(fn), std::move(caller));
                          Util::getScreenTexture([cb](std::unique_ptr<engine::Texture> texture) {
                              // The texture has a single owner, so it must be moved. Ownership
                              // passes on to the script call and the local pointer is null
                              // afterwards; anything native code needs from the image has to be
                              // read before this.
                              cb(std::move(texture));
                          });
                      })
        .callbackArgs("(caller, texture: Engine.Texture)")
        .staticMethod("systemCopyBuffer", &Util::systemCopyBuffer)
        .staticMethod("OnGameState", &Util::OnGameState)
        .staticMethod("OnGameRestartLua", &Util::OnGameRestartLua)
        // Platform SDK operations.
        .staticMethod("ZunaLogin", &SdkBridge::ZunaLogin)
        .staticMethod("ZunaLogout", &SdkBridge::ZunaLogout)
        .staticMethod("ZunaSwitchAccount", &SdkBridge::ZunaSwitchAccount)
        .staticMethod("ZunaGetSdkInfo", &SdkBridge::ZunaGetSdkInfo)
        .staticMethod("ZunaBackGameEntrance", &SdkBridge::ZunaBackGameEntrance)
        .staticMethod("ZunaInitUserInfo", &SdkBridge::ZunaInitUserInfo)
        .staticMethod("ZunaRoleInfoReport", &SdkBridge::ZunaRoleInfoReport)
        .staticMethod("ZunaShowOrder", &SdkBridge::ZunaShowOrder)
        .staticMethod("InstallApk", &SdkBridge::InstallApk)
        .staticMethod("ZunaCheckMsg",
                      [](const std::string& str, lua::Function fn) {
                          // Stays empty unless the script gave a function, the same rule
                          // textCallback follows for strings.
                          Utility::BoolCallback cb;
                          // The script function is moved straight into the lambda's own capture,
                          // so it lives as long as the BoolCallback does and not just for this
                          // call.
                          if (fn) cb = [c = lua::Callback(std::move(fn))](bool ok) { c(ok); };
                          SdkBridge::ZunaCheckMsg(str, std::move(cb));
                      })
        .callbackArgs("(ok: boolean)")
        .staticMethod("ZunaCheckMsgBack", &SdkBridge::ZunaCheckMsgBack)
        .staticMethod("WxGetStorage",
                      [](const std::string& key, lua::Function fn) { SdkBridge::WxGetStorage(key, textCallback(std::move(fn))); })
        .callbackArgs("(value: string)")
        .staticMethod("WxGetStorageBack", &SdkBridge::WxGetStorageBack)
        .staticMethod("ZunaGetBindSmsCode",
                      [](const std::string& num, lua::Function fn) {
                          SdkBridge::ZunaGetBindSmsCode(num, textCallback(std::move(fn)));
                      })
        .callbackArgs("(json: string)")
        .staticMethod("ZunaGetBindSmsCodeBack", &SdkBridge::ZunaGetBindSmsCodeBack)
        .staticMethod("ZunaBindTel",
                      [](const std::string& num, const std::string& code, lua::Function fn) {
                          // The number and the code stay strings all the way, which keeps leading
                          // zeros: "0427" would become 427 if it were treated as a number.
                          SdkBridge::ZunaBindTel(num, code, textCallback(std::move(fn)));
                      })
        .callbackArgs("(json: string)")
        .staticMethod("ZunaBindTelBack", &SdkBridge::ZunaBindTelBack)
        .staticMethod("WxSetStorage", &SdkBridge::WxSetStorage)
        .staticMethod("QelToWebMsg", &SdkBridge::QelToWebMsg)
        .staticMethod("QelToWebHelp", [](lua::Value v) { SdkBridge::QelToWebHelp(v.toString()); })
        .staticMethod("ZunaRedirectCustomer", [](lua::Value) { SdkBridge::NotOffered("ZunaRedirectCustomer"); })
        .staticMethod("ZunaTransferJudgment", [](lua::Value) { SdkBridge::NotOffered("ZunaTransferJudgment"); })
        .staticMethod("ZunaDurationReport", [] { SdkBridge::NotOffered("ZunaDurationReport"); })
        .staticMethod("PurchaseReport", [](lua::Value, lua::Value) { SdkBridge::NotOffered("PurchaseReport"); })
        .staticMethod("OnTutorialFinish", [] { SdkBridge::NotOffered("OnTutorialFinish"); })
        .staticMethod("OnViewContent", [](lua::Value) { SdkBridge::NotOffered("OnViewContent"); })
        .staticMethod("ZunaShowSpecialLead", [](lua::Value) { SdkBridge::NotOffered("ZunaShowSpecialLead"); })
        .staticMethod("ZunaNeedShowVipPopup", [](lua::Value) { SdkBridge::NotOffered("ZunaNeedShowVipPopup"); })
        // The messaging app's mini-game host has these; on this platform they do nothing.
        .staticMethod("InitWxSdk", [](lua::Value) {})
        .staticMethod("WxGetUserInfo", [](lua::Value, lua::Value) {})
        .staticMethod("WxShareApp", [](lua::Value, lua::Value, lua::Value) {})
        .staticMethod("StartAccelerometer", [](lua::Value) {})
        .staticMethod("StopAccelerometer", [] {})
        .staticMethod("ShowWxAd", [](lua::Value, lua::Value) {})
        .staticMethod("RequestSubscribeMessage", [](lua::Value, lua::Value) {})
        .staticMethod("CreateWxAd", [](lua::Value, lua::Value) { return SdkBridge::CreateWxAd(); });
}

void registerCameraAndPointer(lua::State& state) {
    // uiCamera asks CameraUtil's function, while _uiCamera reads and replaces the stored camera
    // handle directly. Of the two, only the underscored name has a setter.
    lua::module(state, "TamloFramework.Utility")
        .cls<CameraUtil>("CameraUtil")
        .ctor<>()
        .staticProperty("mainCamera", &CameraUtil::mainCamera)
        .staticProperty("uiCamera", &CameraUtil::uiCamera)
        .staticProperty("_uiCamera", []() { return CameraUtil::_uiCamera.get(); },
                        [](engine::Camera* c) { CameraUtil::_uiCamera = c; })
        .staticMethod("getCameraZ", &CameraUtil::getCameraZ)
        .staticMethod("initCameraCtrl", &CameraUtil::initCameraCtrl)
        .staticMethod("setCameraLayerMask", &CameraUtil::setCameraLayerMask)
        .staticMethod("setActiveLayer", &CameraUtil::setActiveLayer);

    // GetPlaneInteractivePoint is registered three times, and the arguments of the call choose the
    // overload. (plane, pos) takes the second, which supplies the null camera itself; (plane, pos,
    // camera) takes the third. Each lambda spells out its parameters because a function pointer
    // carries no default arguments.
    lua::module(state, "TamloFramework.Utility")
        .cls<CSharpUtil>("CSharpUtil")
        .ctor<>()
        .staticMethod("GetPlaneInteractivePoint", [](float plane) { return CSharpUtil::GetPlaneInteractivePoint(plane); })
        // The camera may be left out: the main camera is used.
        .staticMethod("GetPlaneInteractivePoint",
                      [](float plane, engine::Vector3 pos) { return CSharpUtil::GetPlaneInteractivePoint(plane, pos, nullptr); })
        .staticMethod("GetPlaneInteractivePoint",
                      [](float plane, engine::Vector3 pos, engine::Camera* camera) {
                          return CSharpUtil::GetPlaneInteractivePoint(plane, pos, camera);
                      })
        .staticMethod("GetItemNameByTag", [](const std::string& tag, engine::Camera* camera) {
            return CSharpUtil::GetItemNameByTag(tag, camera);
        });

    // RefUtil enters its own members into the same state. It is also the route by which scripts
    // reach the enumerations defined below.
    Utility::RefUtil::registerIn(state);
}

// The numbers are literals, so the compiler does not compare them with any C++ enum; a change on
// either side must be carried over by hand. SceneType starts at 1, so 0 names no scene, while
// UILayerEnum runs from 0 to 13 without gaps.
void defineCoreEnums(lua::State& state) {
    lua::module(state, "TamloFramework.Enum")
        .enumeration("SceneType", {{"Create", 1}, {"HexScene", 2}})
        .enumeration("UILayerEnum", {{"mapLayer", 0},        {"hplayer", 1},     {"fightLayer", 2},
                                     {"guideLayer", 3},      {"mainUILayer", 4}, {"messageLayer", 5},
                                     {"windowLayer", 6},     {"subWindowLayer", 7}, {"toolTipLayer", 8},
                                     {"fullScreenLayer", 9}, {"topLayer", 10},   {"guideNewFuncLayer", 11},
                                     {"loadingLayer", 12},   {"effectLayer", 13}});
}

}  // namespace

// Engine extras go first, so Engine.Texture and Engine.Camera are registered before the utilities
// whose signatures use them. The script API reference is written from this same registry, so
// adding, renaming or removing a member here means generating docs/script-api.md again.
void ScriptApi::registerCore(lua::State& state) {
    registerEngineExtras(state);
    registerBases(state);
    registerAppConst(state);
    registerUtil(state);
    registerCameraAndPointer(state);
    defineCoreEnums(state);
}

}  // namespace TamloFramework
