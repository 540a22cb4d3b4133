// Members that reflection (RefUtil) reaches beyond what scripts see: the rest of the public surface
// of the classes scripts can see, the framework-only classes scripts name by reflection, and the
// enumerations. Registered after every other part, so a name a class already shows stays as it is.
#include "framework/core/app_const.h"
#include "framework/core/camera_util.h"
#include "framework/core/clock/clock_manager.h"
#include "framework/core/clock/date_time.h"
#include "framework/core/clock/server_date.h"
#include "framework/core/event/dispatcher.h"
#include "framework/core/event/event_name.h"
#include "framework/core/layer_const.h"
#include "framework/core/math_util.h"
#include "framework/core/params_const.h"
#include "framework/core/timer.h"
#include "framework/core/util.h"
#include "framework/net/rmi/connection.h"
#include "framework/net/rmi/outgoing.h"
#include "framework/net/rmi/rmi_types.h"
#include "framework/net/rmi/stream/c_exception.h"
#include "framework/net/rmi/stream/serialize_stream.h"
#include "framework/script/api/script_api.h"
#include "framework/world_map/astar_grid.h"
#include "framework/world_map/map_data.h"
#include "platform/engine/camera.h"

namespace TamloFramework {

namespace {

using CEngine::Framework::Serialize::SerializeStream;
using CEngine::Framework::Util::CException;

void hideEventName(lua::State& state) {
    using Event::EventName;
    auto c = lua::module(state, "TamloFramework.Event").hiddenCls<EventName>("EventName");
    for (const EventName::Field& f : EventName::fields()) c.staticField(f.name, f.value);
    c.staticProperty("luaEventName", [] { return EventName::luaEventName; })
        .staticMethod("getValue", [](std::string_view key) { return EventName::getValue(key); })
        .staticMethod("Init", [] { EventName::Init(); });
}

void hideCoreClasses(lua::State& state) {
    using Define::ParamsConst;
    lua::module(state, "TamloFramework.Define")
        .hiddenCls<ParamsConst>("ParamsConst")
        .staticMethod("getBool", &ParamsConst::getBool)
        .staticMethod("getInt", &ParamsConst::getInt)
        .staticMethod("getFloat", &ParamsConst::getFloat)
        .staticMethod("getString", &ParamsConst::getString);

    using Enum::LayerConst;
    lua::module(state, "TamloFramework.Enum")
        .hiddenCls<LayerConst>("LayerConst")
        .staticMethod("Default", &LayerConst::Default)
        .staticMethod("TransparentFX", &LayerConst::TransparentFX)
        .staticMethod("Ignore_Raycast", &LayerConst::Ignore_Raycast)
        .staticMethod("Water", &LayerConst::Water)
        .staticMethod("UI", &LayerConst::UI)
        .staticMethod("Background", &LayerConst::Background)
        .staticMethod("Effect", &LayerConst::Effect)
        .staticMethod("User", &LayerConst::User)
        .staticMethod("HideUser", &LayerConst::HideUser)
        .staticMethod("VUI", &LayerConst::VUI)
        .staticMethod("HiddenVUI", &LayerConst::HiddenVUI)
        .staticMethod("Role", &LayerConst::Role)
        .staticMethod("GetDefaultLayerMask", &LayerConst::GetDefaultLayerMask)
        .staticMethod("DefineProjectLayers", &LayerConst::DefineProjectLayers);

    using Utility::MathUtil;
    lua::module(state, "TamloFramework.Utility")
        .hiddenCls<MathUtil>("MathUtil")
        .staticMethod("distance", &MathUtil::distance);

    using Define::AppConst;
    using Define::AppRunTimeInfo;
    lua::module(state, "TamloFramework.Define")
        .cls<AppRunTimeInfo>("AppRunTimeInfo")
        .hidden()
        .staticMethod("Defaults", [] { return std::make_unique<AppRunTimeInfo>(AppRunTimeInfo::Defaults()); })
        .staticMethod("DefaultWebUrl", &AppRunTimeInfo::DefaultWebUrl)
        .staticMethod("FromJson", [](std::string_view text) -> std::unique_ptr<AppRunTimeInfo> {
            auto info = AppRunTimeInfo::FromJson(text);
            return info ? std::make_unique<AppRunTimeInfo>(*info) : nullptr;
        });
    lua::module(state, "TamloFramework.Define")
        .cls<AppConst>("AppConst")
        .hidden()
        .staticMethod("HasRuntimeInfo", &AppConst::HasRuntimeInfo)
        .staticMethod("ClearRuntimeInfo", &AppConst::ClearRuntimeInfo);

    using Utility::Util;
    lua::module(state, "TamloFramework.Utility")
        .cls<Util>("Util")
        .hidden()
        .staticField("WebDir", &Util::WebDir)
        .staticMethod("GetResVersionNumber", &Util::GetResVersionNumber)
        .staticMethod("DeviceInfoJson", &Util::DeviceInfoJson);

    using Utility::CameraUtil;
    lua::module(state, "TamloFramework.Utility")
        .cls<CameraUtil>("CameraUtil")
        .hidden()
        .staticProperty("_mainCamera", [] { return CameraUtil::_mainCamera.get(); },
                        [](engine::Camera* c) { CameraUtil::_mainCamera = c; });

    lua::module(state, "TamloFramework.Enum")
        .enumeration("TimerParamType", {{"None", 0}, {"Int", 1}, {"Obj", 2}});
}

void hideClockMembers(lua::State& state) {
    using Manager::ClockManager;
    using Server::ServerDate;
    lua::module(state, "TamloFramework.Manager")
        .cls<ClockManager>("ClockManager")
        .hidden()
        .property("serverDate", &ClockManager::serverDate)
        .staticMethod("startTicks", &ClockManager::startTicks)
        .method("everySecondHandler", &ClockManager::everySecondHandler);
    lua::module(state, "TamloFramework.Server")
        .cls<ServerDate>("ServerDate")
        .hidden()
        .staticMethod("monthLength", &ServerDate::monthLength);
}

void hideWorldMapMembers(lua::State& state) {
    using Scene::LogicCellBrushType;
    using Scene::MapData;
    lua::module(state, "TamloFramework.Scene")
        .cls<MapData>("MapData")
        .hidden()
        .field("isLoading", &MapData::isLoading)
        .constant("kMaxCellCount", static_cast<double>(MapData::kMaxCellCount))
        .method("GetData",
                [](MapData& m, int32_t type, int32_t x, int32_t y) {
                    return m.GetData(static_cast<LogicCellBrushType>(type), x, y);
                })
        .method("SetData",
                [](MapData& m, int32_t type, int32_t x, int32_t y, uint16_t data) {
                    m.SetData(static_cast<LogicCellBrushType>(type), x, y, data);
                })
        .method("clearData", &MapData::clearData)
        .method("DeserializeFile", [](MapData& m, lua::Bytes file) { return m.DeserializeFile(file); })
        // A layer whose size does not match the map raises (a Lua error, reported as nothing).
        .method("SerializeFile", [](MapData& m) -> lua::Bytes { return m.SerializeFile(); });
    lua::module(state, "TamloFramework.Scene").enumeration("ANodeType", {{"Square", 0}, {"Hexagon", 1}});
}

void hideNetMembers(lua::State& state) {
    using S = SerializeStream;
    lua::module(state, "CEngine.Framework.Serialize")
        .cls<S>("SerializeStream")
        .hidden()
        .constant("SIZE_OF_BYTE_T", S::SIZE_OF_BYTE_T)
        .constant("SIZE_OF_SHORT_T", S::SIZE_OF_SHORT_T)
        .constant("SIZE_OF_INT_T", S::SIZE_OF_INT_T)
        .constant("SIZE_OF_LONG64_T", S::SIZE_OF_LONG64_T)
        .constant("SIZE_OF_FLOAT_T", S::SIZE_OF_FLOAT_T)
        .constant("SIZE_OF_DOUBLE_T", S::SIZE_OF_DOUBLE_T)
        .constant("SIZE_BYTE_MAX", S::SIZE_BYTE_MAX)
        .constant("UNSIGNED_BYTE_MAX", S::UNSIGNED_BYTE_MAX)
        .constant("SIZE_SHORT_MAX", S::SIZE_SHORT_MAX)
        .constant("UNSIGNED_SHORT_MAX", S::UNSIGNED_SHORT_MAX)
        .constant("FLAG_BIT_INIT", S::FLAG_BIT_INIT)
        .property("isWritable", &S::isWritable)
        // The cursor moves as the stream's own reads move it; a later read checks the bounds.
        .method("addReadPoint", &S::addReadPoint)
        .method("writeLongSeq", [](S& s, std::vector<int64_t> v) { s.writeIntSeq(std::span<const int64_t>(v)); });
    lua::module(state, "CEngine.Framework.Serialize")
        .enumeration("SeekOrigin", {{"Begin", 0}, {"Current", 1}, {"End", 2}});

    lua::module(state, "CEngine.Framework.Util.CException")
        .enumeration("EErrorCode", {{"ExceptionCodeSystemBase", CException::ExceptionCodeSystemBase},
                                    {"ExceptionCodeRMIBase", CException::ExceptionCodeRMIBase},
                                    {"ExceptionCodeUserBase", CException::ExceptionCodeUserBase}})
        .enumeration("EErrorCodeSystem", {{"ExceptionCodeUnkown", CException::ExceptionCodeUnkown},
                                          {"ExceptionOutOffMemery", CException::ExceptionOutOffMemery},
                                          {"ExceptionCodeBase", CException::ExceptionCodeBase},
                                          {"ExceptionCodeStd", CException::ExceptionCodeStd},
                                          {"ExceptionCodeDateTime", CException::ExceptionCodeDateTime},
                                          {"ExceptionCodeFunction", CException::ExceptionCodeFunction},
                                          {"ExceptionCodeNullHandle", CException::ExceptionCodeNullHandle},
                                          {"ExceptionCodeDB", CException::ExceptionCodeDB},
                                          {"ExceptionCodeSerialize", CException::ExceptionCodeSerialize},
                                          {"ExceptionCodeLang", CException::ExceptionCodeLang},
                                          {"ExceptionCodeXml", CException::ExceptionCodeXml},
                                          {"ExceptionCodeMq", CException::ExceptionCodeMq},
                                          {"ExceptionCodeReadOnly", CException::ExceptionCodeReadOnly}})
        .enumeration("EErrorRMI", {{"ExceptionCodeRMI", CException::ExceptionCodeRMI},
                                   {"ExceptionCodeNotSupported", CException::ExceptionCodeNotSupported},
                                   {"ExceptionCodeInvoke", CException::ExceptionCodeInvoke},
                                   {"ExceptionCodeTimeOut", CException::ExceptionCodeTimeOut},
                                   {"ExceptionCodeConnectionNotConnect", CException::ExceptionCodeConnectionNotConnect},
                                   {"ExceptionCodeConnectionClosed", CException::ExceptionCodeConnectionClosed},
                                   {"ExceptionCodeConnectionWrite", CException::ExceptionCodeConnectionWrite},
                                   {"ExceptionCodeObjectNotExist", CException::ExceptionCodeObjectNotExist},
                                   {"ExceptionCodeOperationNotExist", CException::ExceptionCodeOperationNotExist},
                                   {"ExceptionCodeNotInstantiation", CException::ExceptionCodeNotInstantiation}});

    using CEngine::Engine::Rmi::RMIBindObject;
    lua::module(state, "CEngine.Engine.Rmi")
        .enumeration("ERMIMessageType", {{"MessageTypeCall", 0},
                                         {"MessageTypeCallRet", 1},
                                         {"MessageTypeCallRedirect", 2},
                                         {"MessageTypeCallRetRedirect", 3},
                                         {"MessageTypeMQ", 4}})
        .enumeration("ERMICallModel", {{"CallModelSync", 0}, {"CallModelAsync", 1}})
        .enumeration("ERMIDispatchStatus", {{"DispatchOK", 0},
                                            {"DispatchTimeOut", 1},
                                            {"DispatchException", 2},
                                            {"DispatchObjectNotExist", 3},
                                            {"DispatchOperationNotExist", 4},
                                            {"DispatchAsync", 5}})
        .enumeration("RMIBindObject.EOutGoingStatus", {{"EOutGoingWaitToSend", RMIBindObject::EOutGoingWaitToSend},
                                                       {"EOutGoingSendError", RMIBindObject::EOutGoingSendError},
                                                       {"EOutGoingTimeOut", RMIBindObject::EOutGoingTimeOut},
                                                       {"EOutGoingComplate", RMIBindObject::EOutGoingComplate}});
    using CEngine::Engine::Rmi::RMIConnection;
    lua::module(state, "CEngine.Engine.Rmi.RMIConnection")
        .enumeration("Event", {{"EventConnected", RMIConnection::EventConnected},
                               {"EventClosed", RMIConnection::EventClosed},
                               {"EventConnectError", RMIConnection::EventConnectError}});
}

// What a script function handed to the event and network registrations is called with.
void describeCallbacks(lua::State& state) {
    lua::module(state, "TamloFramework.Event")
        .cls<Event::Dispatcher>("Dispatcher")
        .callbackArgs("addEventListener", "(caller[, data]): data is the event's integer or object when it carries one");
}

}  // namespace

void ScriptApi::registerReflection(lua::State& state) {
    hideEventName(state);
    hideCoreClasses(state);
    hideClockMembers(state);
    hideWorldMapMembers(state);
    hideNetMembers(state);
    describeCallbacks(state);
}

}  // namespace TamloFramework
