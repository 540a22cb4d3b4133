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
#include "framework/net/lua_session_manager.h"
#include "framework/net/lua_stream.h"
#include "framework/net/rmi/connection.h"
#include "framework/net/rmi/mq.h"
#include "framework/net/rmi/outgoing.h"
#include "framework/net/rmi/rmi_types.h"
#include "framework/net/rmi/stream/c_exception.h"
#include "framework/net/rmi/stream/serialize_stream.h"
#include "framework/resources/resource_manager.h"
#include "framework/script/api/script_api.h"
#include "framework/sound/sound_manager.h"
#include "framework/world_map/astar_grid.h"
#include "framework/world_map/map_data.h"
#include "platform/engine/assets/audio_source.h"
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

// The engine calls the lifecycle hooks (onAwake, onStart, update, onDestroy); called from a script
// they would run a component's set-up or tear-down twice, so they stay out of reach.
void hideComponentMembers(lua::State& state) {
    lua::module(state, "TamloBase")
        .cls<TamloBase::MonoBase>("MonoBase")
        .hidden()
        .method("className", &TamloBase::MonoBase::className);
}

void hideEventAndClockMembers(lua::State& state) {
    using Event::Dispatcher;
    using Event::DispatcherNew;
    using Event::EventHandler0;
    using Event::EventHandler1;
    using Event::EventHandler2;
    using Event::EventObject;
    // The framework's own table. It lives for the process, so a borrowed value never dangles.
    // Dispose and listener stay out: the first would drop every framework handler of the
    // process, the second hands out a holder that Dispose frees.
    lua::module(state, "TamloFramework.Event")
        .hiddenCls<DispatcherNew>("DispatcherNew")
        .method("addEventListener",
                [](DispatcherNew& d, int32_t evt, lua::Function fn, std::optional<lua::Table> caller) {
                    if (fn) d.addEventListener(evt, EventHandler0::script(std::move(fn), caller.value_or(lua::Table())));
                })
        .method("addEventListener", [](DispatcherNew& d, int32_t evt, const EventHandler0& h) { d.addEventListener(evt, h); })
        .method("addEventListener", [](DispatcherNew& d, int32_t evt, const EventHandler1& h) { d.addEventListener(evt, h); })
        .method("addEventListener", [](DispatcherNew& d, int32_t evt, const EventHandler2& h) { d.addEventListener(evt, h); })
        .method("removeEventListener",
                [](DispatcherNew& d, int32_t evt, lua::Function fn, std::optional<lua::Table> caller) {
                    if (fn)
                        d.removeEventListener(evt, EventHandler0::script(std::move(fn), caller.value_or(lua::Table())));
                })
        .method("removeEventListener",
                [](DispatcherNew& d, int32_t evt, const EventHandler0& h) { d.removeEventListener(evt, h); })
        .method("removeEventListener",
                [](DispatcherNew& d, int32_t evt, const EventHandler1& h) { d.removeEventListener(evt, h); })
        .method("removeEventListener",
                [](DispatcherNew& d, int32_t evt, const EventHandler2& h) { d.removeEventListener(evt, h); })
        .method("dispatchEvent", [](DispatcherNew& d, int32_t evt) { d.dispatchEvent(evt); })
        .method("dispatchEvent", [](DispatcherNew& d, int32_t evt, int32_t data) { d.dispatchEvent(evt, data); })
        .method("dispatchEvent", [](DispatcherNew& d, int32_t evt, lua::Value data) { d.dispatchEvent(evt, EventObject(data)); })
        .method("hasEventListener", &DispatcherNew::hasEventListener)
        .method("log", &DispatcherNew::log);
    lua::module(state, "TamloFramework.Event")
        .cls<Dispatcher>("Dispatcher")
        .hidden()
        .staticMethod("dispatcher", [] { return &Dispatcher::dispatcher(); });

    using Server::DateTime;
    lua::module(state, "TamloFramework.Server")
        .cls<DateTime>("DateTime")
        .hidden()
        // Ticks beyond the calendar's years 1-9999 clamp, as the constructor does: the calendar
        // parts are only defined inside them. Above 2^53 a Lua number is not exact.
        .property("ticks", [](DateTime& d) { return d.ticks; }, [](DateTime& d, int64_t t) { d = DateTime(t); })
        .method("date", &DateTime::date)
        .method("toGeneralString", &DateTime::toGeneralString)
        .staticMethod("fromUnixSecondsToLocal",
                      [](int64_t secondsUtc) -> std::unique_ptr<DateTime> {
                          auto v = DateTime::fromUnixSecondsToLocal(secondsUtc);
                          return v ? std::make_unique<DateTime>(*v) : nullptr;
                      })
        .staticMethod("utcNow", [] { return std::make_unique<DateTime>(DateTime::utcNow()); });
}

void hideManagerMembers(lua::State& state) {
    using Manager::ResourceManager;
    using Resource::SResource;
    // A record is read as a copy: the manager frees its records as their last copy goes.
    lua::module(state, "TamloFramework.Resource")
        .hiddenCls<SResource>("SResource")
        .readonlyField("abPath", &SResource::abPath)
        .readonlyField("abName", &SResource::abName)
        .readonlyField("refCount", &SResource::refCount)
        .method("ToString", &SResource::ToString);
    // Not reached: the lifecycle hooks, ReleaseDestroyedCopy (the engine's notice that a pooled copy
    // was destroyed; for a live copy it would unload a bundle still in use), and the loader and
    // its factory (C++ objects no script can make or keep safely).
    lua::module(state, "TamloFramework.Resource")
        .cls<ResourceManager>("ResourceManager")
        .hidden()
        .constant("kFontName", std::string(ResourceManager::kFontName))
        .staticField("sScriptFilesOnly", &ResourceManager::sScriptFilesOnly)
        .field("inited", &ResourceManager::inited)
        .method("ToDestroy", [](ResourceManager& m, engine::Object* object, bool force) { m.ToDestroy(object, force); })
        .method("InitLuaBundleLate", &ResourceManager::InitLuaBundleLate)
        .method("record",
                [](ResourceManager& m, const std::string& key) -> std::unique_ptr<SResource> {
                    const SResource* r = m.record(key);
                    return r ? std::make_unique<SResource>(*r) : nullptr;
                })
        .property("recordCount", [](ResourceManager& m) { return static_cast<double>(m.recordCount()); })
        .property("liveCopyCount", [](ResourceManager& m) { return static_cast<double>(m.liveCopyCount()); })
        .method("waitingCount",
                [](ResourceManager& m, const std::string& abName) { return static_cast<double>(m.waitingCount(abName)); })
        .property("startFailed", &ResourceManager::startFailed)
        .property("lastLoadError", &ResourceManager::lastLoadError);

    using Manager::SoundManager;
    using Manager::SSound;
    lua::module(state, "TamloFramework.Manager")
        .hiddenCls<SSound>("SSound")
        .readonlyField("name", &SSound::name)
        .property("audio", [](SSound& s) { return s.audio.get(); })
        .property("soundType", [](SSound& s) { return static_cast<int32_t>(s.soundType); });
    lua::module(state, "TamloFramework.Manager")
        .cls<SoundManager>("SoundManager")
        .hidden()
        .constant("kEffectTemplatePath", std::string(SoundManager::kEffectTemplatePath))
        .constant("kEffectTemplateName", std::string(SoundManager::kEffectTemplateName))
        .property("bgVolume", &SoundManager::bgVolume)
        .property("effectVolume", &SoundManager::effectVolume)
        .property("playingBgMusicPath", &SoundManager::playingBgMusicPath)
        .property("bgAudioSource", &SoundManager::bgAudioSource)
        .property("npcAudioSource", &SoundManager::npcAudioSource)
        // Copies: a record goes back to its pool when its effect ends.
        .property("playingEffects", [](SoundManager& m) {
            std::vector<std::shared_ptr<SSound>> out;
            for (const auto& s : m.playingEffects()) out.push_back(std::make_shared<SSound>(*s));
            return out;
        });
}

void hideRmiRecords(lua::State& state) {
    using CEngine::Engine::Rmi::Outgoing;
    using CEngine::Engine::Rmi::SRMICall;
    using CEngine::Engine::Rmi::SRMIReturn;
    auto rmi = lua::module(state, "CEngine.Engine.Rmi");
    rmi.cls<SRMICall>("SRMICall")
        .hidden()
        .method("__write", [](SRMICall& c, SerializeStream& os) { c.__write(os); })
        .method("__read", [](SRMICall& c, SerializeStream& is) { c.__read(is); });
    rmi.cls<SRMIReturn>("SRMIReturn")
        .hidden()
        .method("__write", [](SRMIReturn& r, SerializeStream& os) { r.__write(os); })
        .method("__read", [](SRMIReturn& r, SerializeStream& is) { r.__read(is); });
    // Context's session and connection stay out of reach: they are the network layer's links.
    // handleReturn likewise: it answers calls for a connection.
    rmi.cls<Outgoing>("Outgoing")
        .hidden()
        .staticMethod("callPacket", [](const SRMICall& call, lua::Bytes args, bool withReply) -> lua::Bytes {
            return Outgoing::callPacket(call, args, withReply);
        });
    lua::module(state, "CEngine.Framework.Util")
        .cls<CException>("CException")
        .hidden()
        .method("what", [](CException& e) { return std::string(e.what()); });

    using namespace CEngine::Framework::MQ;
    auto mq = lua::module(state, "CEngine.Framework.MQ");
    mq.hiddenCls<SHandlerId>("SHandlerId")
        .ctorWith([] { return std::make_shared<SHandlerId>(); })
        .field("type", &SHandlerId::type)
        .field("typeEx", &SHandlerId::typeEx)
        .field("typeEx2", &SHandlerId::typeEx2)
        .field("id", &SHandlerId::id)
        .method("__write", [](SHandlerId& h, SerializeStream& os) { h.__write(os); })
        .method("__read", [](SHandlerId& h, SerializeStream& is) { h.__read(is); });
    // Sequences cross as lists of copies.
    mq.hiddenCls<SeqHandlerId>("SeqHandlerId")
        .ctor<>()
        .property(
            "seq",
            [](SeqHandlerId& s) {
                std::vector<std::shared_ptr<SHandlerId>> out;
                for (const SHandlerId& h : s.seq) out.push_back(std::make_shared<SHandlerId>(h));
                return out;
            },
            [](SeqHandlerId& s, std::vector<std::shared_ptr<SHandlerId>> v) {
                s.seq.clear();
                for (const auto& h : v)
                    if (h) s.seq.push_back(*h);
            })
        .method("__write", [](SeqHandlerId& s, SerializeStream& os) { s.__write(os); })
        .method("__read", [](SeqHandlerId& s, SerializeStream& is) { s.__read(is); });
    mq.hiddenCls<SMessageHead>("SMessageHead")
        .ctor<>()
        .field("command", &SMessageHead::command)
        .field("fromIds", &SMessageHead::fromIds)
        .field("toIds", &SMessageHead::toIds)
        .method("__write", [](SMessageHead& h, SerializeStream& os) { h.__write(os); })
        .method("__read", [](SMessageHead& h, SerializeStream& is) { h.__read(is); });
    mq.hiddenCls<IMessageEx>("IMessageEx")
        .ctor<>()
        .field("ex1", &IMessageEx::ex1)
        .field("ex2", &IMessageEx::ex2)
        .method("__write", [](IMessageEx& e, SerializeStream& os) { e.__write(os); })
        .method("__read", [](IMessageEx& e, SerializeStream& is) { e.__read(is); });
    mq.hiddenCls<IMessageBase>("IMessageBase")
        .ctorWith([] { return std::make_shared<IMessageBase>(); })
        .method("getType", &IMessageBase::getType)
        .method("clone", &IMessageBase::clone)
        .method("__write", [](IMessageBase& b, SerializeStream& os) { b.__write(os); })
        .method("__read", [](IMessageBase& b, SerializeStream& is) { b.__read(is); })
        .property(
            "msgEx",
            [](IMessageBase& b) -> std::unique_ptr<IMessageEx> {
                return b.msgEx ? std::make_unique<IMessageEx>(*b.msgEx) : nullptr;
            },
            [](IMessageBase& b, const IMessageEx* e) { b.msgEx = e ? std::optional<IMessageEx>(*e) : std::nullopt; });
    // The head reads as a copy (written back whole); the body is shared with the block.
    mq.cls<MessageBlock>("MessageBlock")
        .hidden()
        .field("messageHead", &MessageBlock::messageHead)
        .field("messageBase", &MessageBlock::messageBase)
        .method("__write", [](MessageBlock& b, SerializeStream& os) { b.__write(os); })
        .method("__writeHead", [](MessageBlock& b, SerializeStream& os) { b.__writeHead(os); })
        .method("__writeBody", [](MessageBlock& b, SerializeStream& os) { b.__writeBody(os); })
        .method("__read", [](MessageBlock& b, SerializeStream& is) { b.__read(is); })
        .method("__readHead", [](MessageBlock& b, SerializeStream& is) { b.__readHead(is); })
        .method("__readBody", [](MessageBlock& b, SerializeStream& is) { b.__readBody(is); });
}

void hideBridgeMembers(lua::State& state) {
    using RMI::LuaSessionManager;
    using RMI::LuaStream;
    using RMI::RMISession;
    auto mod = lua::module(state, "TamloFramework.RMI");
    // Read only: a new address would rebind a live record to another server behind the session
    // manager, and the session and communicator are the network layer's own.
    mod.cls<RMISession>("RMISession")
        .hidden()
        .property("url", [](RMISession& s) { return s.url(); })
        .property("generation", [](RMISession& s) { return static_cast<double>(s.generation()); });
    mod.cls<LuaSessionManager>("LuaSessionManager")
        .hidden()
        .staticMethod("current", [] { return std::weak_ptr<LuaSessionManager>(LuaSessionManager::current()); })
        .property("sessionCount", [](LuaSessionManager& m) { return static_cast<double>(m.sessionCount()); });
    mod.cls<LuaStream>("LuaStream")
        .hidden()
        .method("setReadRemainder", [](LuaStream& s, const SerializeStream& from) { s.setReadRemainder(from); })
        .property("hasReadStream", &LuaStream::hasReadStream)
        .method("resetAll", &LuaStream::resetAll);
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
    hideComponentMembers(state);
    hideEventAndClockMembers(state);
    hideManagerMembers(state);
    hideRmiRecords(state);
    hideBridgeMembers(state);
    describeCallbacks(state);
}

}  // namespace TamloFramework
