// Members that reflection (RefUtil) reaches beyond what scripts see: the rest of the public surface
// of the classes scripts can see, the framework-only classes scripts name by reflection, and the
// enumerations. Registered after every other part, so a name a class already shows stays as it is.
#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <tuple>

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
#include "framework/debug/test_fps.h"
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
#include "framework/script/csharp_util.h"
#include "framework/sound/sound_manager.h"
#include "framework/text/emoji_parser.h"
#include "framework/text/word_filter.h"
#include "framework/units/entity_factory.h"
#include "framework/units/sprite_player.h"
#include "framework/units/ui_player.h"
#include "framework/units/unit_types.h"
#include "framework/update/apk_update_mng.h"
#include "framework/update/app_view.h"
#include "framework/update/update_manager.h"
#include "framework/update/web_request_util.h"
#include "framework/world_map/astar_grid.h"
#include "framework/world_map/map_data.h"
#include "framework/world_map/scene/scene_cache.h"
#include "framework/world_map/scene/tm_scene_manager.h"
#include "platform/engine/assets/audio_source.h"
#include "platform/engine/assets/asset_bundle.h"
#include "platform/engine/assets/assets.h"
#include "platform/engine/assets/renderer.h"
#include "platform/engine/camera.h"
#include "platform/engine/input.h"
#include "platform/engine/texture.h"
#include "platform/ui/ui_config.h"
#include "platform/ui/ui_objects.h"
#include "platform/ui/ui_package.h"
#include "platform/ui/ui_root.h"

namespace TamloFramework {

namespace {

using CEngine::Framework::Serialize::SerializeStream;
using CEngine::Framework::Util::CException;

// The script names of the events come from the rows of EventName::fields(), not from a list
// written out here, so an event added to that table becomes reachable with no edit in this
// function. A name used for both a row and one of the members chained after the loop would be
// registered twice.
void hideEventName(lua::State& state) {
    using Event::EventName;
    // The builder is kept in a variable because the loop adds one static field per table row
    // before the chain goes on with the class's remaining members.
    auto c = lua::module(state, "TamloFramework.Event").hiddenCls<EventName>("EventName");
    for (const EventName::Field& f : EventName::fields()) c.staticField(f.name, f.value);
    // luaEventName is read inside a lambda, so a script gets the value it holds at the moment of
    // the read. Registering it as a constant would freeze whatever it held while the API was being
    // set up, which may be before Init has run.
    c.staticProperty("luaEventName", [] { return EventName::luaEventName; })
        .staticMethod("getValue", [](std::string_view key) { return EventName::getValue(key); })
        .staticMethod("Init", [] { EventName::Init(); });
}

// Gathers small classes that consist here of static members, plus one enumeration. The modules are
// opened again by name for each class, so a block can be moved or removed without touching its
// neighbours. Two class builders appear in this file: hiddenCls for a class that is named by
// reflection alone, and cls followed by hidden() to add further members to a class that the
// visible registration knows too.
void hideCoreClasses(lua::State& state) {
    using Define::ParamsConst;
    // The four getters differ in the type they return, so the caller picks the type by picking the
    // method. No setter is registered, so reflection can read parameters through this class but
    // not change them.
    lua::module(state, "TamloFramework.Define")
        .hiddenCls<ParamsConst>("ParamsConst")
        .staticMethod("getBool", &ParamsConst::getBool)
        .staticMethod("getInt", &ParamsConst::getInt)
        .staticMethod("getFloat", &ParamsConst::getFloat)
        .staticMethod("getString", &ParamsConst::getString);

    using Enum::LayerConst;
    // The layers are bound as functions rather than as constants, so a script calls
    // LayerConst.UI() and gets the answer LayerConst gives at that time. Nothing is copied at
    // registration, which matters because DefineProjectLayers is a step that can still run
    // afterwards.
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
    // Defaults and FromJson both give the script a new heap object that it owns. Changing a field
    // of such an object therefore does not alter the runtime info the application is using, and
    // two calls give two separate objects.
    lua::module(state, "TamloFramework.Define")
        .cls<AppRunTimeInfo>("AppRunTimeInfo")
        .hidden()
        .staticMethod("Defaults", [] { return std::make_unique<AppRunTimeInfo>(AppRunTimeInfo::Defaults()); })
        .staticMethod("DefaultWebUrl", &AppRunTimeInfo::DefaultWebUrl)
        .staticMethod("FromJson", [](std::string_view text) -> std::unique_ptr<AppRunTimeInfo> {
            // Text that cannot be turned into runtime info gives an empty result, which becomes a
            // null pointer instead of an object with made-up values. A caller has to test the
            // result before reading a field from it.
            auto info = AppRunTimeInfo::FromJson(text);
            return info ? std::make_unique<AppRunTimeInfo>(*info) : nullptr;
        });
    lua::module(state, "TamloFramework.Define")
        .cls<AppConst>("AppConst")
        .hidden()
        .staticMethod("HasRuntimeInfo", &AppConst::HasRuntimeInfo)
        .staticMethod("ClearRuntimeInfo", &AppConst::ClearRuntimeInfo);

    using Utility::Util;
    // WebDir is registered by its address, so a read through reflection sees the current content
    // of the static and not a copy taken during set-up. The two methods are bound directly because
    // their C++ signatures need no conversion.
    lua::module(state, "TamloFramework.Utility")
        .cls<Util>("Util")
        .hidden()
        .staticField("WebDir", &Util::WebDir)
        .staticMethod("GetResVersionNumber", &Util::GetResVersionNumber)
        .staticMethod("DeviceInfoJson", &Util::DeviceInfoJson);

    using Utility::CameraUtil;
    // The static member is a holder and not a bare pointer. The getter unwraps it with get(), and
    // the setter assigns the raw camera so that the holder wraps it again. Handing out the holder
    // itself would need a script type of its own, while the camera already has one.
    lua::module(state, "TamloFramework.Utility")
        .cls<CameraUtil>("CameraUtil")
        .hidden()
        .staticProperty("_mainCamera", [] { return CameraUtil::_mainCamera.get(); },
                        [](engine::Camera* c) { CameraUtil::_mainCamera = c; });

    // The numbers are written out by hand, so the compiler does not notice if the C++ enumeration
    // is reordered. They have to agree with what paramType of the reflected Timer returns, because
    // that property casts the C++ value to an integer and scripts compare the two: a result of 1
    // is meant to be read as Int.
    lua::module(state, "TamloFramework.Enum")
        .enumeration("TimerParamType", {{"None", 0}, {"Int", 1}, {"Obj", 2}});
}

// serverDate gets a getter and no setter, so a script can look at the manager's date through this
// name but cannot put another one in its place. everySecondHandler is an ordinary method here, so
// calling it runs the handler at once, in addition to the manager's own calls.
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
    // The brush type has no script type in these signatures, so GetData and SetData take it as an
    // int32_t and cast it back before calling MapData; a script passes the enumerator's number.
    // The cell limit is cast to double because that is the form of a Lua number, and whole numbers
    // up to 2^53 survive the cast exactly.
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
                    // The value parameter is a uint16_t, so one cell of a layer holds 0 to 65535.
                    // The order of arguments is the same as for GetData with the value added last,
                    // which lets a script read a cell and write it back with the same first three
                    // arguments.
                    m.SetData(static_cast<LogicCellBrushType>(type), x, y, data);
                })
        .method("clearData", &MapData::clearData)
        .method("DeserializeFile", [](MapData& m, lua::Bytes file) { return m.DeserializeFile(file); })
        // A layer whose size does not match the map raises (a Lua error, reported as nothing).
        .method("SerializeFile", [](MapData& m) -> lua::Bytes { return m.SerializeFile(); });
    // These are literals, not values taken from the C++ enumeration, so a change to the node types
    // has to be repeated here by hand.
    lua::module(state, "TamloFramework.Scene").enumeration("ANodeType", {{"Square", 0}, {"Hexagon", 1}});
}

// Adds the stream's hidden members first and then the enumerations of the network layer. Two
// styles are used for the enumerations. Where the entry names a C++ enumerator, as for the
// exception codes, the number follows the C++ code by itself. Where the entry is a plain literal,
// as for the message types, both places must be edited together.
void hideNetMembers(lua::State& state) {
    using S = SerializeStream;
    // The size limits and flags are copied from the stream's own constants at registration.
    // writeLongSeq has no C++ method of that name behind it: it calls writeIntSeq with a span of
    // int64_t, and the element type selects the overload for 64-bit values. The vector parameter
    // owns the numbers and the span only looks at them, so the data stays valid for the whole
    // call.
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
    // The values 0, 1 and 2 are the usual numbering of begin, current and end in seek calls. They
    // are literals, so they do not follow a change in the C++ type.
    lua::module(state, "CEngine.Framework.Serialize")
        .enumeration("SeekOrigin", {{"Begin", 0}, {"Current", 1}, {"End", 2}});

    // The module path ends in the class name, so the three enumerations sit below CException, as
    // in CException.EErrorRMI, though the class itself is completed later by hideRmiRecords.
    // Scripts look entries up by string, so the spellings of names such as ExceptionCodeUnkown and
    // ExceptionOutOffMemery are part of the interface: correcting one here would break the scripts
    // that use it.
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
    // The first three enumerations are literals and have to be kept equal to the C++ ones by hand,
    // while EOutGoingStatus takes its numbers from RMIBindObject. The dot in its name places it
    // below RMIBindObject without needing that class to be registered in this block.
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
    // Here the nesting is written into the module path, whereas the block above writes it into the
    // enumeration's name. Either way the script uses the dotted path, in this case
    // RMIConnection.Event.
    lua::module(state, "CEngine.Engine.Rmi.RMIConnection")
        .enumeration("Event", {{"EventConnected", RMIConnection::EventConnected},
                               {"EventClosed", RMIConnection::EventClosed},
                               {"EventConnectError", RMIConnection::EventConnectError}});
}

// The engine calls the lifecycle hooks (onAwake, onStart, update, onDestroy); called from a script
// they would run a component's set-up or tear-down twice, so they stay out of reach.
void hideComponentMembers(lua::State& state) {
    // className is the one member added for components. The classes further down that name
    // MonoBase as their base, such as UpdateManager, AppView and TestFps, build on this
    // registration, which is why this function runs before theirs.
    lua::module(state, "TamloBase")
        .cls<TamloBase::MonoBase>("MonoBase")
        .hidden()
        .method("className", &TamloBase::MonoBase::className);
}

// Registering one name several times makes overloads that differ in their arguments.
// addEventListener and removeEventListener each take either a bare Lua function with an optional
// caller or a ready handler of one of the three kinds. dispatchEvent takes the event alone, the
// event with an integer, or the event with some other Lua value that is wrapped in an EventObject.
// The integer form stands ahead of the lua::Value form, since a lua::Value can hold an integer as
// well.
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
                    // An empty function is dropped without an error, so no listener is added for
                    // it. A missing caller is replaced by a default lua::Table, and that table
                    // becomes part of the handler's identity, since handlers are equal when
                    // function and caller are the same.
                    if (fn) d.addEventListener(evt, EventHandler0::script(std::move(fn), caller.value_or(lua::Table())));
                })
        .method("addEventListener", [](DispatcherNew& d, int32_t evt, const EventHandler0& h) { d.addEventListener(evt, h); })
        .method("addEventListener", [](DispatcherNew& d, int32_t evt, const EventHandler1& h) { d.addEventListener(evt, h); })
        .method("addEventListener", [](DispatcherNew& d, int32_t evt, const EventHandler2& h) { d.addEventListener(evt, h); })
        .method("removeEventListener",
                [](DispatcherNew& d, int32_t evt, lua::Function fn, std::optional<lua::Table> caller) {
                    // The handler is built exactly as in addEventListener, because removal has to
                    // find an equal one and not the same object. The caller must therefore be
                    // repeated: after addEventListener(7, fn, self), the call
                    // removeEventListener(7, fn) builds a handler with a default caller, which
                    // does not equal the one that was added. Changing the default in one of the
                    // two lambdas alone would leave listeners that cannot be removed.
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
    // The lambda returns the address of what Dispatcher::dispatcher() refers to. A script thus
    // works on the framework's own table and not on a copy, and its listeners receive the
    // framework's events.
    lua::module(state, "TamloFramework.Event")
        .cls<Dispatcher>("Dispatcher")
        .hidden()
        .staticMethod("dispatcher", [] { return &Dispatcher::dispatcher(); });

    using Server::DateTime;
    // The script-side DateTime is a plain object holding its ticks, so assigning to ticks replaces
    // the whole value through the constructor instead of writing the number into the member. The
    // static functions return new objects, so changing the result of utcNow changes nothing but
    // that result.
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
                          // The conversion has a failing case: seconds that give no DateTime come
                          // back empty and become a null pointer. Testing v before reading it is
                          // needed, since dereferencing an empty optional is undefined.
                          auto v = DateTime::fromUnixSecondsToLocal(secondsUtc);
                          return v ? std::make_unique<DateTime>(*v) : nullptr;
                      })
        .staticMethod("utcNow", [] { return std::make_unique<DateTime>(DateTime::utcNow()); });
}

// Completes the resource and sound managers. Records such as SResource and SSound are given out as
// copies, because the managers free or reuse their own. Counts are cast from the C++ integer to
// double, the form of a Lua number, which is exact up to 2^53 and so far beyond any number of
// records held in memory.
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
                    // The pointer leads into the manager's own storage and may be null when the
                    // key has no record. It is used only within this call. The copy also freezes
                    // refCount: a script that wants to watch the count has to ask for the record
                    // again.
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
    // All three values can be read and none can be written. audio is unwrapped from its holder, so
    // it may be null when the source is gone, and soundType leaves as an integer because the C++
    // enumeration has no class a script could hold.
    lua::module(state, "TamloFramework.Manager")
        .hiddenCls<SSound>("SSound")
        .readonlyField("name", &SSound::name)
        .property("audio", [](SSound& s) { return s.audio.get(); })
        .property("soundType", [](SSound& s) { return static_cast<int32_t>(s.soundType); });
    // The template path and name are turned into std::string for registration, and the volumes and
    // sources are bound as getters without setters. Nothing registered in this block starts, stops
    // or changes a sound by itself, although the audio sources handed out can be controlled
    // through their own members.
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
            // Builds a new list on each read. Adding to it or removing from it does not affect
            // what is playing, and a list kept by a script does not shrink when an effect ends; it
            // has to be read again.
            std::vector<std::shared_ptr<SSound>> out;
            // Each entry is dereferenced without a test, so this relies on the manager keeping no
            // null record in its playing list. The copy has its own name and type, but its audio
            // still refers to the same source as the original.
            for (const auto& s : m.playingEffects()) out.push_back(std::make_shared<SSound>(*s));
            return out;
        });
}

// Completes the call records and then registers the message queue types. The records get __write
// and __read as a pair that works on a SerializeStream supplied by the script. The pair is wrapped
// in lambdas, so the script-side signature is just the stream, whatever the C++ declaration adds
// or returns.
void hideRmiRecords(lua::State& state) {
    using CEngine::Engine::Rmi::Outgoing;
    using CEngine::Engine::Rmi::SRMICall;
    using CEngine::Engine::Rmi::SRMIReturn;
    // One module object serves the three RMI classes. SRMICall, SRMIReturn and Outgoing are also
    // registered by the network script API for ordinary scripts, so they are opened with cls and
    // marked hidden, which adds members to them without widening what a script sees.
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
            // The call record is taken by const reference, so the script's object is left
            // unchanged, and the argument bytes are passed through as they are. The finished
            // packet comes back as a byte string.
            return Outgoing::callPacket(call, args, withReply);
        });
    // what() returns a pointer to characters that belong to the exception. Copying them into a
    // std::string lets the text outlive the exception object once Lua has collected it.
    lua::module(state, "CEngine.Framework.Util")
        .cls<CException>("CException")
        .hidden()
        .method("what", [](CException& e) { return std::string(e.what()); });

    using namespace CEngine::Framework::MQ;
    // The records below are registered from the smallest part to the whole: handler ids, sequences
    // of them, the message head, the extra data, the message body and last the MessageBlock that
    // joins head and body. A script can build each of the first five with a constructor and then
    // put head and body into a block.
    auto mq = lua::module(state, "CEngine.Framework.MQ");
    // The constructor makes a shared_ptr because handler ids travel in shared_ptr form elsewhere
    // too: the seq property below gives and takes lists of shared_ptr<SHandlerId>. An id built by
    // a script can thus go straight into such a list.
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
                // The ids are copied one by one into objects of their own, so changing the id of
                // an element of the returned list does not reach the sequence. To change one
                // element a script reads the list, edits it and assigns the whole list back.
                std::vector<std::shared_ptr<SHandlerId>> out;
                for (const SHandlerId& h : s.seq) out.push_back(std::make_shared<SHandlerId>(h));
                return out;
            },
            [](SeqHandlerId& s, std::vector<std::shared_ptr<SHandlerId>> v) {
                // Clearing first makes the assignment a replacement and not an append. It is
                // harmless even when the list came from this same sequence, because v holds
                // separate copies that do not point into s.seq.
                s.seq.clear();
                // Null entries are skipped, so the stored sequence can be shorter than the list
                // and later ids move up. A list of three whose second entry is null leaves two
                // ids, and the third one ends at index 1.
                for (const auto& h : v)
                    if (h) s.seq.push_back(*h);
            })
        .method("__write", [](SeqHandlerId& s, SerializeStream& os) { s.__write(os); })
        .method("__read", [](SeqHandlerId& s, SerializeStream& is) { s.__read(is); });
    // The three parts of the head are plain fields, so a script sets them directly before writing.
    // Head and body are separate records; MessageBlock below offers __writeHead and __writeBody
    // for writing them one at a time, next to __write for the whole.
    mq.hiddenCls<SMessageHead>("SMessageHead")
        .ctor<>()
        .field("command", &SMessageHead::command)
        .field("fromIds", &SMessageHead::fromIds)
        .field("toIds", &SMessageHead::toIds)
        .method("__write", [](SMessageHead& h, SerializeStream& os) { h.__write(os); })
        .method("__read", [](SMessageHead& h, SerializeStream& is) { h.__read(is); });
    // This has to be constructible from a script because msgEx on IMessageBase below takes such an
    // object: a script makes one, fills ex1 and ex2, and assigns it.
    mq.hiddenCls<IMessageEx>("IMessageEx")
        .ctor<>()
        .field("ex1", &IMessageEx::ex1)
        .field("ex2", &IMessageEx::ex2)
        .method("__write", [](IMessageEx& e, SerializeStream& os) { e.__write(os); })
        .method("__read", [](IMessageEx& e, SerializeStream& is) { e.__read(is); });
    // Bodies are made as shared_ptr because MessageBlock holds its body shared with the script.
    // After block.messageBase = body, both sides use one object and a later change to body shows
    // up in the block.
    mq.hiddenCls<IMessageBase>("IMessageBase")
        .ctorWith([] { return std::make_shared<IMessageBase>(); })
        .method("getType", &IMessageBase::getType)
        .method("clone", &IMessageBase::clone)
        .method("__write", [](IMessageBase& b, SerializeStream& os) { b.__write(os); })
        .method("__read", [](IMessageBase& b, SerializeStream& is) { b.__read(is); })
        .property(
            "msgEx",
            [](IMessageBase& b) -> std::unique_ptr<IMessageEx> {
                // msgEx is optional in C++. An absent one reads as a null pointer and a present
                // one as a copy, so editing base.msgEx.ex1 in place changes the copy alone. The
                // setter stores a copy of what it is given, and a null pointer resets the member
                // to absent.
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

// Adds the hidden part of the script bridge: a read-only look at a session, the current session
// manager, and the reading side of LuaStream. The module object is opened once and shared by the
// three classes.
void hideBridgeMembers(lua::State& state) {
    using RMI::LuaSessionManager;
    using RMI::LuaStream;
    using RMI::RMISession;
    // The generation and the session count further down are integers in C++ and are cast to double
    // for Lua. They are getters without setters, so a script can compare two readings of the
    // generation but cannot influence it.
    auto mod = lua::module(state, "TamloFramework.RMI");
    // Read only: a new address would rebind a live record to another server behind the session
    // manager, and the session and communicator are the network layer's own.
    mod.cls<RMISession>("RMISession")
        .hidden()
        .property("url", [](RMISession& s) { return s.url(); })
        .property("generation", [](RMISession& s) { return static_cast<double>(s.generation()); });
    // current() is turned into a weak_ptr, so a script that stores the manager does not keep it
    // alive past its normal end. Once the last real owner lets go, the stored value has expired,
    // and the script should ask for current() again instead of caching it.
    mod.cls<LuaSessionManager>("LuaSessionManager")
        .hidden()
        .staticMethod("current", [] { return std::weak_ptr<LuaSessionManager>(LuaSessionManager::current()); })
        .property("sessionCount", [](LuaSessionManager& m) { return static_cast<double>(m.sessionCount()); });
    // LuaStream derives from SerializeStream, so the stream members added in hideNetMembers belong
    // to it as well and are not repeated. For the same reason setReadRemainder accepts a plain
    // SerializeStream or another LuaStream as its source, which it takes by const reference.
    mod.cls<LuaStream>("LuaStream")
        .hidden()
        .method("setReadRemainder", [](LuaStream& s, const SerializeStream& from) { s.setReadRemainder(from); })
        .property("hasReadStream", &LuaStream::hasReadStream)
        .method("resetAll", &LuaStream::resetAll);
}

// Units cross as weak views of their current use (as the visible registration hands them out), so
// every member below reads a unit that is gone as nil. Left out: onInit, disposeImpl, initPlayers,
// initAnimator, initGeneralShadow, updateBodyBack, actionChangedByAnimator and Update (the unit's
// own set-up, loader and tick hooks); setId (the id registry would name the unit under its old id);
// getEffect, findAttachedEffect, bodyLoader, entityAnimCtrl, FSM, aIList, ChangeState and
// HandleMessage (raw pointers to pooled objects of the unit's use, which dangle once it ends);
// addChangeActionListener and updateBodyCall (C++ callbacks); the instance addEffect forms (the
// factory's id forms reach them).
void hideUnitMembers(lua::State& state) {
    using namespace TamloGame;
    using Event::EventHandler0;
    using Event::EventHandler1;
    using Event::EventHandler2;
    // The flag is registered read only, so a script can ask whether it is set but cannot change it
    // behind the code that manages the object.
    lua::module(state, "TamloGame")
        .cls<DisposeBase>("DisposeBase")
        .hidden()
        .readonlyField("mPoolOwned", &DisposeBase::mPoolOwned);

    using P = SpritePlayer;
    // Some values are offered twice, and the two ways differ. A property such as direction goes
    // through setDirection, so whatever the setter does beside storing the value takes place. The
    // field mDirection writes the member alone. The same holds for setAnimatorSpeed against the
    // field _animatorSpeed. To change how a unit looks or behaves, the property or method is the
    // one to use; the raw fields mainly serve to inspect state.
    lua::module(state, "TamloGame")
        .cls<P>("SpritePlayer")
        .hidden()
        .method("className", [](P& p) { return p.className(); })
        .method("ToString", [](P& p) { return p.ToString(); })
        .property("isSelect", [](P& p) { return p.isSelect(); }, [](P& p, bool v) { p.setIsSelect(v); })
        .property("modelScale", [](P& p) { return p.modelScale(); }, [](P& p, float v) { p.setModelScale(v); })
        .property("isDead", [](P& p) { return p.isDead(); }, [](P& p, bool v) { p.setIsDead(v); })
        .property("direction", [](P& p) { return p.direction(); }, [](P& p, float v) { p.setDirection(v); })
        .property("selfActive", [](P& p) { return p.selfActive(); }, [](P& p, bool v) { p.setSelfActive(v); })
        .property("isNeedCollider", [](P& p) { return p.isNeedCollider(); },
                  [](P& p, bool v) { p.setIsNeedCollider(v); })
        .property("go", [](P& p) { return p.go(); })
        .property("trans", [](P& p) { return p.trans(); })
        .property("generalShadow", [](P& p) { return p.generalShadow(); })
        .method("setPosition", [](P& p, engine::Vector3 v) { p.setPosition(v); })
        .method("setActionName", [](P& p, int32_t v) { p.setActionName(v); })
        .method("setAction", [](P& p, int32_t action, bool force, bool otherHangPoints, float normalizeTime) {
            // The lambda's parameters are plain and not std::optional, so a script has to state
            // all four values, even where the C++ method may have defaults. The order is action,
            // force, otherHangPoints, normalizeTime.
            p.setAction(action, force, otherHangPoints, normalizeTime);
        })
        .method("setAnimatorSpeed", [](P& p, float v) { p.setAnimatorSpeed(v); })
        .method("updateBody", [](P& p, const std::string& model, const std::string& material) {
            // The result of updateBody is passed on to the script, unlike the calls around it that
            // return nothing. Model and material are taken as strings by reference and are needed
            // only for the duration of the call here.
            return p.updateBody(model, material);
        })
        .method("hideBodyPlayer", [](P& p, bool v) { p.hideBodyPlayer(v); })
        .method("hideEffect", [](P& p, bool v) { p.hideEffect(v); })
        .method("stopMove", [](P& p, bool toServer) { p.stopMove(toServer); })
        .method("getX", [](P& p) { return p.getX(); })
        .method("getY", [](P& p) { return p.getY(); })
        .method("getZ", [](P& p) { return p.getZ(); })
        .method("hasFSM", [](P& p) { return p.hasFSM(); })
        .field("mAiUpdateReason", &P::mAiUpdateReason)
        .field("isSpasticity", &P::isSpasticity)
        .field("mDirection", &P::mDirection)
        .field("isHexScenePlayer", &P::isHexScenePlayer)
        .field("isRemoveAllEffect", &P::isRemoveAllEffect)
        .field("isSelfEffectFarX", &P::isSelfEffectFarX)
        .field("isStopEffect", &P::isStopEffect)
        .field("hexMoveSpeed", &P::hexMoveSpeed)
        .field("isFightPlayer", &P::isFightPlayer)
        .field("isUIAIPlayer", &P::isUIAIPlayer)
        .field("isUIPlayer", &P::isUIPlayer)
        .field("isSpecialDirection", &P::isSpecialDirection)
        .field("isNotNeedGeneralShadow", &P::isNotNeedGeneralShadow)
        .field("isRemotePlayer", &P::isRemotePlayer)
        .field("isAlphaState", &P::isAlphaState)
        .field("mIsHidingBody", &P::mIsHidingBody)
        .field("_isHidingEffect", &P::_isHidingEffect)
        .field("localShadowScaleX", &P::localShadowScaleX)
        .field("localShadowScaleY", &P::localShadowScaleY)
        .field("_animatorSpeed", &P::_animatorSpeed)
        .field("layer", &P::layer)
        .field("actionNormalizeTime", &P::actionNormalizeTime)
        .field("curScaleDir", &P::curScaleDir)
        .field("centerPos", &P::centerPos)
        .constant("DefaultForwardV3", P::DefaultForwardV3)
        .method("isTwoDSprite", [](P& p) { return p.isTwoDSprite(); })
        .method("pauseFrame", [](P& p, int32_t count) { p.pauseFrame(count); })
        .method("updateSceneObjectName", [](P& p) { p.updateSceneObjectName(); })
        .method("bodyPartsUpdated", [](P& p) { return p.bodyPartsUpdated(); })
        .method("updateActionName", [](P& p) { p.updateActionName(); })
        .method("setlocalShadowScale", [](P& p, float x, float y) { p.setlocalShadowScale(x, y); })
        .method("getIsNeedFixedPos", [](P& p, engine::Vector3 pos) { return p.getIsNeedFixedPos(pos); })
        .method("beatBack", [](P& p, engine::Vector3 to, float height, float speed) { p.beatBack(to, height, speed); })
        .method("updateLayer", &P::updateLayer)
        .method("setIsFightPlayer", &P::setIsFightPlayer)
        .method("getPlayerZ", &P::getPlayerZ)
        .method("setCurModelFightDirBySetting", &P::setCurModelFightDirBySetting)
        .method("setCurModelFightDir", &P::setCurModelFightDir)
        .method("isMirrored", &P::isMirrored)
        .method("setBoolCondition", &P::setBoolCondition)
        .method("getCurStateActionName", &P::getCurStateActionName)
        .method("getCurAnimatorIsName", &P::getCurAnimatorIsName)
        .method("setEntityForceColor", [](P& p, float r, float g, float b) { p.setEntityForceColor(r, g, b); })
        .method("setCityWarShadow", [](P& p, bool v) { p.setCityWarShadow(v); })
        .method("setActiveChildId", [](P& p, int32_t id, int32_t shadowId) { p.setActiveChildId(id, shadowId); })
        .method("changeSprite", [](P& p, const std::string& name) { p.changeSprite(name); })
        .method("removeAutoDisposeEffect", &P::removeAutoDisposeEffect)
        .method("removeEffectById", &P::removeEffectById)
        .method("removeEffect", &P::removeEffect)
        .method("removeEffectWhenDispose", &P::removeEffectWhenDispose)
        .method("removeAllSelfEffect", &P::removeAllSelfEffect)
        .method("hasEffect", &P::hasEffect)
        .method("setEffectRotation", &P::setEffectRotation)
        .method("setEffectPosition", &P::setEffectPosition)
        .method("setEffectFollowPosition", &P::setEffectFollowPosition)
        .method("setFightStopFrame", &P::setFightStopFrame)
        .method("setIsNotAffectedEffect", &P::setIsNotAffectedEffect)
        .method("clearNotAffectedEffect", &P::clearNotAffectedEffect)
        .method("isStopEffectName", &P::isStopEffectName)
        .method("setIsSelfEffectFarX", &P::setIsSelfEffectFarX)
        .method("shootByStrikeBack", &P::shootByStrikeBack)
        .method("updateEffectScale", &P::updateEffectScale)
        .method("attachedEffectCount", [](P& p) { return static_cast<double>(p.attachedEffectCount()); })
        // Hang points are scene objects of the model: handles, gone with it.
        .method("getCurAttackPoint", &P::getCurAttackPoint)
        .method("getCurAttackPoint01", &P::getCurAttackPoint01)
        .method("getCurAttackPoint02", &P::getCurAttackPoint02)
        .method("getCurAttackPoint03", &P::getCurAttackPoint03)
        .method("getCurAttackPoint04", &P::getCurAttackPoint04)
        .method("getCurAttackPointPos", &P::getCurAttackPointPos)
        .method("getInjurePoint", &P::getInjurePoint)
        .method("getRemoteInjurePoint", &P::getRemoteInjurePoint)
        .method("bloodPointTrans", &P::bloodPointTrans)
        .method("bloodPoint", &P::bloodPoint)
        .method("permanentPoint", &P::permanentPoint)
        .method("getSpecialEffectAttackPoint", &P::getSpecialEffectAttackPoint)
        // The unit's own event table, reached through the unit so no reference to it escapes.
        .method("addEventListener",
                [](P& p, int32_t evt, lua::Function fn, std::optional<lua::Table> caller) {
                    // Follows the same rule as the global dispatcher in hideEventAndClockMembers:
                    // an empty function adds nothing, and a missing caller is replaced by a
                    // default table that counts when handlers are compared.
                    if (fn) p.addEventListener(evt, EventHandler0::script(std::move(fn), caller.value_or(lua::Table())));
                })
        .method("addEventListener", [](P& p, int32_t evt, const EventHandler0& h) { p.addEventListener(evt, h); })
        .method("addEventListener", [](P& p, int32_t evt, const EventHandler1& h) { p.addEventListener(evt, h); })
        .method("addEventListener", [](P& p, int32_t evt, const EventHandler2& h) { p.addEventListener(evt, h); })
        .method("removeEventListener",
                [](P& p, int32_t evt, lua::Function fn, std::optional<lua::Table> caller) {
                    // Removal rebuilds the handler from function and caller, so both must match
                    // what was passed to addEventListener on this same unit. A listener added with
                    // a caller and removed without one stays in the table.
                    if (fn)
                        p.removeEventListener(evt, EventHandler0::script(std::move(fn), caller.value_or(lua::Table())));
                })
        .method("removeEventListener", [](P& p, int32_t evt, const EventHandler0& h) { p.removeEventListener(evt, h); })
        .method("removeEventListener", [](P& p, int32_t evt, const EventHandler1& h) { p.removeEventListener(evt, h); })
        .method("removeEventListener", [](P& p, int32_t evt, const EventHandler2& h) { p.removeEventListener(evt, h); })
        .method("dispatchEvent", [](P& p, int32_t evt) { p.dispatchEvent(evt); });

    // Left out: getEffect (a raw pointer to a pooled effect) and the effect and fight tables (views
    // of pooled objects); isStopFightEffect is the visible property of that name.
    using F = EntityFactory;
    // The factory's static members. mIsStopFightEffect is a property with a getter alone, and the
    // write goes through setIsStopFightEffect, so a script cannot set the flag without running the
    // code of the setter.
    lua::module(state, "TamloGame")
        .cls<F>("EntityFactory")
        .hidden()
        .staticMethod("pauseFrame", &F::pauseFrame)
        .staticMethod("setIsStopFightEffect", &F::setIsStopFightEffect)
        .staticProperty("mIsStopFightEffect", [] { return F::mIsStopFightEffect; })
        .staticMethod("disposeAll", &F::disposeAll)
        .staticMethod("getMovePlayer",
                      [](int32_t id) -> std::weak_ptr<SpritePlayer> {
                          // The factory returns a raw pointer, which is null when it has no
                          // walking unit under that id. The pointer is not given to the script,
                          // because the object behind it is pooled and may serve another unit
                          // later.
                          MovePlayer* p = F::getMovePlayer(id);
                          // live() gives a weak view of the unit's current use. When that use ends
                          // the view expires, so a script holding it does not suddenly address the
                          // next unit that takes over the same object. An unknown id gives an
                          // empty weak_ptr, which behaves like a unit that is gone.
                          return p ? p->live<SpritePlayer>() : std::weak_ptr<SpritePlayer>{};
                      })
        // The units in id order (each knows its id).
        .staticMethod("getEntityDict", [] {
            // The result is a snapshot in the form of a list: units created later are missing from
            // it, and units that end afterwards turn into expired views without the list growing
            // shorter. A script that keeps the list has to test an entry before using it.
            std::vector<std::weak_ptr<SpritePlayer>> out;
            // The key is not passed on, and null entries are left out, so a position in the list
            // says nothing about an id.
            for (const auto& [id, p] : F::getEntityDict())
                if (p) out.push_back(p->live<SpritePlayer>());
            return out;
        });

    // Left out: onCameraLoaded, updateBodyBack, OnTouchBegin, OnTouchMove and OnClick (the model
    // loader's and the UI toolkit's callbacks of a bound view).
    lua::module(state, "TamloGame")
        .cls<UIPlayer>("UIPlayer")
        .hidden()
        .staticField("beginYPos", &UIPlayer::beginYPos)
        .staticField("maxYPos", &UIPlayer::maxYPos)
        .staticField("addYPos", &UIPlayer::addYPos)
        .staticField("nowOffset", &UIPlayer::nowOffset)
        .staticMethod("resetPlacement", &UIPlayer::resetPlacement)
        .property("camera", [](UIPlayer& u) { return u.camera(); })
        .property("cameraGo", [](UIPlayer& u) { return u.cameraGo(); })
        .field("entityId", &UIPlayer::entityId)
        .field("offset", &UIPlayer::offset)
        .field("touchPos", &UIPlayer::touchPos)
        .field("modelPath", &UIPlayer::modelPath)
        .property("dragType", [](UIPlayer& u) { return static_cast<int32_t>(u.dragType); },
                  [](UIPlayer& u, int32_t t) { u.SetDragType(t); })
        .field("isAddEffect", &UIPlayer::isAddEffect)
        .field("mDirection", &UIPlayer::mDirection);

    // The shared materials of the views: read only (adding and removing are the views' own count).
    lua::module(state, "TamloGame")
        .hiddenCls<UIPlayerMatieialManager>("UIPlayerMatieialManager")
        .staticMethod("instance", [] { return &UIPlayerMatieialManager::instance(); })
        .method("useCount", &UIPlayerMatieialManager::useCount)
        .method("getUIPlayerMatieial", [](UIPlayerMatieialManager& m, const std::string& name) {
            return m.getUIPlayerMatieial(name).get();
        });

    // Distance helpers and two conversions between bytes and grids. The conversions share the name
    // ChangeDimension and are told apart by their arguments: bytes first gives a grid, a grid
    // first gives bytes.
    lua::module(state, "TamloGame")
        .hiddenCls<ExTools>("ExTools")
        .staticMethod("sqrLen2D", &ExTools::sqrLen2D)
        .staticMethod("distance2D", &ExTools::distance2D)
        // The out-parameter forms return the filled target.
        .staticMethod("ChangeDimension",
                      [](lua::Bytes bytes, std::vector<std::vector<uint16_t>> grid) {
                          // The C++ function fills its second argument by reference. Here grid is
                          // the lambda's own copy of the script's table, so the table passed in
                          // stays as it was and the script must use the returned one. The rows and
                          // columns it passes are the starting shape the C++ function works on.
                          ExTools::ChangeDimension(std::vector<uint8_t>(bytes.begin(), bytes.end()), grid);
                          return grid;
                      })
        .staticMethod("ChangeDimension", [](std::vector<std::vector<int16_t>> grid, lua::Bytes target) {
            // The target bytes are copied into a buffer that the C++ function can write to, so the
            // buffer begins with the length and content of what the script passed. Bytes the
            // conversion does not touch keep their old value in the result. A new byte string is
            // returned and the one passed in is not altered.
            std::vector<uint8_t> out(target.begin(), target.end());
            ExTools::ChangeDimension(grid, out);
            return lua::Bytes(out);
        });

    auto game = lua::module(state, "TamloGame");
    // The entries of TrackType do not run without gaps: after ActionTrack at 3 come
    // SpecialHangTrack at 6 and ShootOff at 10. A number can therefore not be worked out from an
    // entry's position, and a new entry needs its number spelled out. The DragType numbers are the
    // ones that the dragType property of UIPlayer reads and writes.
    game.enumeration("TrackType", {{"StraightTrack", 0}, {"ParabolaTrack", 1}, {"LaserTrack", 2}, {"ActionTrack", 3},
                                   {"SpecialHangTrack", 6}, {"ShootOff", 10}})
        .enumeration("DragType", {{"None", 0}, {"HOnly", 1}, {"VOnly", 2}, {"Free", 3}})
        .enumeration("ModelSettingType", {{"Normal", 0}, {"MainCity", 1}})
        .enumeration("EffectScaleMode", {{"Non", 0}, {"Transform_scale", 1}, {"PS_startSize", 2}, {"PS_lengthScale", 3}})
        .enumeration("EffectUpdateMode", {{"POSITION", 0}, {"POSITION_ROTATION", 1}});
    // The integer constant sets scripts pass as arguments.
    game.hiddenCls<FollowType>("FollowType")
        .constant("Selected", FollowType::Selected)
        .constant("Track", FollowType::Track)
        .constant("SelfEffect", FollowType::SelfEffect)
        .constant("TargetPosEffect", FollowType::TargetPosEffect)
        .constant("AttackDis", FollowType::AttackDis)
        .constant("TargetPos", FollowType::TargetPos);
    // From FollowType on, the numbers come from the C++ constants, so they follow a change there
    // when the program is rebuilt, unlike the enumerations just above with their literals. Each
    // set is a class with constants and no instances a script would need.
    game.hiddenCls<MoveState>("MoveState")
        .constant("Normal", MoveState::Normal)
        .constant("Flash", MoveState::Flash)
        .constant("Charge", MoveState::Charge);
    // These reasons are plain integers. Scripts pass them to playAI and stopAI, which
    // hideWalkingUnitMembers adds to the unit and which take the reason as an int32_t, and the
    // unit's field mAiUpdateReason can be compared with them.
    game.hiddenCls<AIUpdateReason>("AIUpdateReason")
        .constant("forceUpdate", AIUpdateReason::forceUpdate)
        .constant("MoveAI", AIUpdateReason::MoveAI)
        .constant("BeatBackAI", AIUpdateReason::BeatBackAI);
    game.hiddenCls<SendToLuaType>("SendToLuaType").constant("AnimationEvent", SendToLuaType::AnimationEvent);
    game.hiddenCls<EffectEventCode>("EffectEventCode")
        .constant("templateLoad", EffectEventCode::templateLoad)
        .constant("trackBack", EffectEventCode::trackBack)
        .constant("attackFrame", EffectEventCode::attackFrame);
    game.hiddenCls<FightDir>("FightDir").constant("Left", FightDir::Left).constant("Right", FightDir::Right);
    game.hiddenCls<GeneralEffectType>("GeneralEffectType")
        .constant("EffectStrikeBack", GeneralEffectType::EffectStrikeBack);
    // The pool kinds are numbered 0 to 5 without a gap, written as literals. A kind added in C++
    // has to be added here as well before scripts can name it.
    lua::module(state, "TamloFramework.Pool")
        .enumeration("EPoolType", {{"Cls", 0}, {"GameObj", 1}, {"Material", 2}, {"Texture", 3}, {"AudioClip", 4},
                                   {"UiObj", 5}});
}

// Cells cross as Vector2 and world points as Vector3, as in the visible registration.
engine::Vector2 cellValue(Scene::GridCell c) { return {float(c.x), float(c.y)}; }
// Turns a script vector into a grid cell by cutting off the fraction of each coordinate. The cut
// goes toward zero and not downward: 3.9 becomes 3, and -0.5 becomes 0, not -1. A whole cell that
// went out through cellValue comes back unchanged as long as its coordinates lie within plus or
// minus 16777216, the range in which a float holds each integer exactly.
Scene::GridCell cellFrom(engine::Vector2 v) {
    auto whole = [](float f) {
        // NaN has to be caught before the clamp. Comparisons with NaN are false, so std::clamp
        // would hand it back unchanged, and converting NaN to an integer is undefined. It becomes
        // 0 here.
        if (std::isnan(f)) return 0;
        // The upper bound is 2147483520 because it is the largest float below 2^31; floats of that
        // size are 128 apart. The largest int32_t, 2147483647, would round up to 2147483648 as a
        // float and no longer fit after the clamp. The lower bound -2^31 is exact. An input of 3e9
        // thus gives 2147483520 instead of an undefined conversion.
        return static_cast<int32_t>(std::clamp(f, -2147483648.0f, 2147483520.0f));
    };
    return {whole(v.x), whole(v.y)};
}

// Left out of the scene cache: m_mapData as a writable field (the path finder works on the applied
// map: replacing it behind the finder would leave the finder reading a freed grid; it reads only);
// loadSpriteGo, the atlas tables, sprites, the finder, the block and door tables, the geometry and
// the background copies' objects and sizes (types scripts have no class for, or the build's own
// steps). Of the scene manager: onNewSceneInited (the scene's notice that it finished), the
// search continuations findPathSuccess/findPathSuccess2/takePathRequest (they consume the pending
// request), preScene/curScene, rolePlayer, findPathCallBack and sGetEntity (the manager's own links).
void hideSceneMembers(lua::State& state) {
    using Scene::SceneCache;
    using Scene::TMSceneManager;
    // Completes the scene cache. Cells and path points are converted on the way in, as scripts
    // hold vectors and the cache works with GridCell and PathList. AddOneWayDoor and
    // RemoveOneWayDoor convert both ends by the same cellFrom, so a door added from (3.2, 5) is
    // removed by a call with (3, 5): both name the cell (3, 5).
    lua::module(state, "TamloFramework.Scene")
        .cls<SceneCache>("SceneCache")
        .hidden()
        .constant("limitWidth", SceneCache::limitWidth)
        .constant("kMapAtlasConfig", std::string(SceneCache::kMapAtlasConfig))
        .constant("kCityWarMapAtlasConfig", std::string(SceneCache::kCityWarMapAtlasConfig))
        .constant("kCopyBgGo", std::string(SceneCache::kCopyBgGo))
        .method("LoadMapData",
                [](SceneCache& c, int32_t mapId, std::optional<lua::Function> fn, std::optional<lua::Table> caller) {
                    // Stays an empty std::function if the script gives no callback. LoadMapData is
                    // then called with an empty done, which means that the caller does not want to
                    // be told.
                    std::function<void()> done;
                    // Two tests are needed: the argument may be missing altogether, or it may be
                    // present but hold no function. Wrapping an empty function would produce a
                    // non-empty done that fails when it is called.
                    if (fn && *fn) {
                        // The caller table is optional and is bound into the callback when given.
                        // It goes in as a lua::Ref, since the call can happen long after this
                        // function has returned and its arguments are gone from the Lua stack.
                        lua::Callback cb = caller ? lua::Callback(std::move(*fn), lua::Ref(std::move(*caller)))
                                                  : lua::Callback(std::move(*fn));
                        // The callback is captured by value, so done carries its own copy wherever
                        // it is stored. A reference to cb would dangle, because cb ends with this
                        // block, before LoadMapData is even called.
                        done = [cb] { cb(); };
                    }
                    c.LoadMapData(mapId, std::move(done));
                })
        .method("InitSceneData", &SceneCache::InitSceneData)
        .method("initMapAtlasConfig", &SceneCache::initMapAtlasConfig)
        .method("getSpriteLoadId", &SceneCache::getSpriteLoadId)
        .method("removeCallBackDict", &SceneCache::removeCallBackDict)
        .method("setActiveCopyBg", &SceneCache::setActiveCopyBg)
        .method("disposeCopyBgGo", &SceneCache::disposeCopyBgGo)
        .method("isCopyBgLoaded", &SceneCache::isCopyBgLoaded)
        .method("isAtlasConfigLoaded", &SceneCache::isAtlasConfigLoaded)
        .method("atlasOf", &SceneCache::atlasOf)
        .method("AddOneWayDoor", [](SceneCache& c, engine::Vector2 k, engine::Vector2 v) { c.AddOneWayDoor(cellFrom(k), cellFrom(v)); })
        .method("RemoveOneWayDoor",
                [](SceneCache& c, engine::Vector2 k, engine::Vector2 v) { c.RemoveOneWayDoor(cellFrom(k), cellFrom(v)); })
        .method("ShowFindPath",
                [](SceneCache& c, std::vector<engine::Vector3> path) {
                    // ShowFindPath takes the cache's own path type, so the script's list is copied
                    // point by point in its order. The copy is used for this call, and later
                    // changes to the script's table have no effect on it.
                    Scene::PathList list;
                    for (const engine::Vector3& p : path) list.push_back({p.x, p.y, p.z});
                    c.ShowFindPath(list);
                })
        .method("clearCacheWhenExit", &SceneCache::clearCacheWhenExit)
        .property("pendingAtlasCallbacks", [](SceneCache& c) { return static_cast<double>(c.pendingAtlasCallbacks()); })
        .property("m_mapData", [](SceneCache& c) { return c.m_mapData; })
        .property("m_MapDataDict",
                  [](SceneCache& c) {
                      // The maps are shared with the cache and are not copies, unlike most lists
                      // in this file. Writing a cell through an entry changes the cached map, and
                      // an entry held by a script keeps its map alive after the cache has dropped
                      // it. The ids, which are the keys, are not part of the list.
                      std::vector<std::shared_ptr<Scene::MapData>> out;
                      for (const auto& [id, m] : c.m_MapDataDict) out.push_back(m);
                      return out;
                  })
        .property("mCurLoadAtlasGo",
                  [](SceneCache& c) { return std::vector<std::string>(c.mCurLoadAtlasGo.begin(), c.mCurLoadAtlasGo.end()); })
        .field("copyBgNum", &SceneCache::copyBgNum)
        .field("copyBgHaveLoadNum", &SceneCache::copyBgHaveLoadNum)
        .field("isBigMap", &SceneCache::isBigMap)
        .field("cityWarFogValue", &SceneCache::cityWarFogValue)
        .field("spriteLoadId", &SceneCache::spriteLoadId)
        .field("localFogDict", &SceneCache::localFogDict)
        .field("localResInfo", &SceneCache::localResInfo);

    using Scene::FightRange;
    // A constructor is registered so that a script can make its own range. The scene manager's
    // fightRange below returns this type as well, so it is registered just before that class.
    lua::module(state, "TamloFramework.Scene")
        .hiddenCls<FightRange>("FightRange")
        .ctor<>()
        .field("minX", &FightRange::minX)
        .field("minY", &FightRange::minY)
        .field("maxX", &FightRange::maxX)
        .field("maxY", &FightRange::maxY);
    // Completes the scene manager. Its path codes and retry count are constants, its static
    // fightRange is read as a copy, and the scene root is unwrapped from its holders with get().
    // The fields at the end, in contrast, are bound directly, so a write takes effect on the
    // manager itself.
    lua::module(state, "TamloFramework.Scene")
        .cls<TMSceneManager>("TMSceneManager")
        .hidden()
        .constant("kWalkCode", TMSceneManager::kWalkCode)
        .constant("kEmptyPathCode", TMSceneManager::kEmptyPathCode)
        .constant("kNoPathCode", TMSceneManager::kNoPathCode)
        .constant("kFogRetries", TMSceneManager::kFogRetries)
        .staticMethod("scriptCoordinate", &TMSceneManager::scriptCoordinate)
        // A copy: the manager keeps its own.
        .staticProperty("fightRange", []() -> std::unique_ptr<FightRange> {
            // While no fight range is set, the script gets a null pointer. Because the result is a
            // copy, setting minX on it does not move the real range.
            return TMSceneManager::fightRange ? std::make_unique<FightRange>(*TMSceneManager::fightRange) : nullptr;
        })
        .method("setTempDynamicBlock", [](TMSceneManager& m, engine::Vector2 p) { m.setTempDynamicBlock(cellFrom(p)); })
        .method("reSetDynamicBlock", &TMSceneManager::reSetDynamicBlock)
        .method("findFogReSetPath", &TMSceneManager::findFogReSetPath)
        .method("findFogReSetPath2", &TMSceneManager::findFogReSetPath2)
        .property("tempDynamicBlock",
                  [](TMSceneManager& m) {
                      // The stored cells are turned into vectors with cellValue, the reverse of
                      // the cellFrom used by setTempDynamicBlock. A block set at (4.7, 2.1) is
                      // held as the cell (4, 2) and is listed here as (4, 2).
                      std::vector<engine::Vector2> out;
                      for (const Scene::GridCell& c : m.tempDynamicBlock) out.push_back(cellValue(c));
                      return out;
                  })
        .property("rootGo", [](TMSceneManager& m) { return m.rootGo.get(); })
        .property("rootTrans", [](TMSceneManager& m) { return m.rootTrans.get(); })
        .field("curNeedNormalFog", &TMSceneManager::curNeedNormalFog)
        .field("curEnterSceneId", &TMSceneManager::curEnterSceneId)
        .field("curIsNeedSafeArea", &TMSceneManager::curIsNeedSafeArea)
        .field("findNum", &TMSceneManager::findNum);
}

// Dispose of the word filter and of the emoji parser is left out: `Instance` and `inst` hand
// scripts borrowed pointers to the shared objects, which would dangle once freed. Also out: the
// trie (wordMap, a pointer into the filter) and the UTF-16 forms (lineNode, the strip sets).
void hideTextMembers(lua::State& state) {
    using Utility::WordFilter;
    // Progress is kept in two places: isDone, loadFileList and loadedCount are static and belong
    // to the filter as a whole, while isLoading, wordCount and loadingFileName are asked of an
    // instance. The wait times and batch spacing are constants, but MaxLineCount is a plain field
    // that a script can change.
    lua::module(state, "TamloFramework.Utility")
        .cls<WordFilter>("WordFilter")
        .hidden()
        .constant("kDataPath", std::string(WordFilter::kDataPath))
        .constant("kFileWaitSeconds", WordFilter::kFileWaitSeconds)
        .constant("kFramesBetweenBatches", WordFilter::kFramesBetweenBatches)
        .staticProperty("isDone", &WordFilter::isDone)
        .staticProperty("loadFileList", [] { return WordFilter::loadFileList(); })
        .staticProperty("loadedCount", &WordFilter::loadedCount)
        .method("hasFilterStrPlain", &WordFilter::hasFilterStrPlain)
        .method("filterStrPlain", &WordFilter::filterStrPlain)
        .method("regexLine", [](WordFilter& f, const std::string& line) { f.regexLine(line); })
        .method("loadRegex", &WordFilter::loadRegex)
        .property("wordCount", [](WordFilter& f) { return static_cast<double>(f.wordCount()); })
        .property("isLoading", &WordFilter::isLoading)
        .field("loadingFileName", &WordFilter::loadingFileName)
        .field("MaxLineCount", &WordFilter::MaxLineCount);

    lua::module(state, "")
        .cls<EmojiParser>("EmojiParser")
        .hidden()
        .constant("EmojiUIPackageName", std::string(EmojiParser::EmojiUIPackageName))
        .staticProperty("tags", [] { return EmojiParser::tags(); })
        .method("Log", &EmojiParser::Log)
        // The code-point table: the mapped code points in order, and the picture of one.
        .property("emojies",
                  [](EmojiParser& p) {
                      // The code points go out as doubles, which hold each uint32_t exactly. The
                      // list contains the keys alone; the picture that belongs to one is fetched
                      // with emojiUrl, so a script walks the list and asks for each entry.
                      std::vector<double> points;
                      for (const auto& [cp, e] : p.emojies()) points.push_back(static_cast<double>(cp));
                      return points;
                  })
        .method("emojiUrl", [](EmojiParser& p, double cp) -> std::optional<std::string> {
            // The test is written as the negation of being in range so that NaN is refused too:
            // both comparisons are false for NaN, hence the negation is true. Written as cp < 0 ||
            // cp > 0x10FFFF, NaN would pass and reach the cast below, where it is undefined.
            // 0x10FFFF is the last Unicode code point.
            if (!(cp >= 0 && cp <= 0x10FFFF)) return std::nullopt;
            // The range test above makes this cast well defined. A fraction is cut off, so
            // 128512.7 looks up 128512, the grinning face U+1F600.
            auto it = p.emojies().find(static_cast<uint32_t>(cp));
            // A code point that is valid but has no picture gives the same empty answer as one out
            // of range, so a script cannot tell the two cases apart from the result.
            return it == p.emojies().end() ? std::nullopt : std::optional<std::string>(it->second.url);
        });
}

// A handler runs as a dispatch would run it; a failing script handler raises (RefUtil answers
// nothing). Equality is the dispatcher's: the same function and caller.
template <class H, class... A>
void hideHandler(lua::Module events, const std::string& name) {
    // H is the handler type and A... are the argument types that its call takes from Lua, so one
    // template serves the handler without data and the one with an integer. isValid uses the
    // handler's own conversion to bool and tells whether there is something to call.
    events.cls<H>(name)
        .hidden()
        .staticMethod("script",
                      [](lua::Function fn, std::optional<lua::Table> caller) {
                          // Raises an error where addEventListener quietly does nothing. There the
                          // missing function means that no listener is added, whereas here the
                          // script expects a handler in return and would otherwise get one that
                          // cannot be called.
                          if (!fn) throw lua::Error("an event handler needs a function");
                          // The handler is built with the same default caller as in
                          // addEventListener. A handler made by script(fn) therefore equals the
                          // one that addEventListener(evt, fn) builds, and it can be used to
                          // remove that listener.
                          return std::make_unique<H>(H::script(std::move(fn), caller.value_or(lua::Table())));
                      })
        .method("Invoke", [](H& h, A... args) { h(args...); })
        .method("Equals", [](H& h, const H& other) { return h == other; })
        .property("isValid", [](H& h) { return static_cast<bool>(h); });
}

void hideHandlerMembers(lua::State& state) {
    auto events = lua::module(state, "TamloFramework.Event");
    // The argument pack is empty, so Invoke on this class takes the handler alone.
    hideHandler<Event::EventHandler0>(events, "EventHandler0");
    // With int32_t as the pack, Invoke needs one integer, which is the event's data.
    hideHandler<Event::EventHandler1, int32_t>(events, "EventHandler1");
    using Event::EventHandler2;
    // Written out by hand because the template passes its arguments on as they are, and this
    // handler needs a conversion in between: the script's value arrives as a lua::Value and has to
    // be wrapped in an EventObject before the call. Apart from that, the members mirror those of
    // hideHandler, and a change to one should be made in the other.
    events.cls<EventHandler2>("EventHandler2")
        .hidden()
        .staticMethod("script",
                      [](lua::Function fn, std::optional<lua::Table> caller) {
                          // The same rule as in the template: no function means an error and not
                          // an empty handler.
                          if (!fn) throw lua::Error("an event handler needs a function");
                          return std::make_unique<EventHandler2>(EventHandler2::script(std::move(fn), caller.value_or(lua::Table())));
                      })
        .method("Invoke", [](EventHandler2& h, lua::Value data) { h(Event::EventObject(data)); })
        .method("Equals", [](EventHandler2& h, const EventHandler2& other) { return h == other; })
        .property("isValid", [](EventHandler2& h) { return static_cast<bool>(h); });
}

// Timers made by reflection belong to Lua: collecting one takes it off the tick list (safe from
// inside its own handler). Left out: OnTick (the tick manager's hook), the C++ handler members and
// parameters, and GameTimer.clear (it would cancel the framework's own pending calls).
void hideTimerClasses(lua::State& state) {
    using Tick::FrameTimer;
    using Tick::GameTimer;
    using Tick::SecTimer;
    using Tick::Timer;
    // Turns a Lua function into the handler type the C++ timers call. It is shared by the timer
    // constructors and setTimeout, so they treat a missing function alike. The registration
    // lambdas capture it by value, since this local is gone by the time a script creates a timer.
    auto handler = [](lua::Function fn) -> Timer::Handler0 {
        // The check happens when the timer is made, so the error reaches the script that forgot
        // the function. Without it, the failure would come at the first firing, far from its
        // cause.
        if (!fn) throw lua::Error("a timer needs a function");
        // The function is captured by value, so the timer holds it for as long as the handler
        // exists, even if the script has no other reference. It is called without arguments, and
        // its results are ignored.
        return [fn] { fn(); };
    };
    auto tick = lua::module(state, "TamloFramework.Tick");
    // The interval and the function come first, then three optional values. mInterval and mDelay
    // can be changed afterwards, while the running state, the counters and the delay flag can only
    // be read, because they belong to the timer's own progress.
    tick.hiddenCls<Timer>("Timer")
        .ctorWith([handler](float interval, lua::Function fn, std::optional<int> count, std::optional<bool> start,
                            std::optional<float> delay) {
            // Timer(0.5, fn) thus becomes interval 0.5, count 0, start true and delay 0, so it is
            // started without a call to Start. The optional type keeps a missing argument apart
            // from false: passing false for start is respected, and the script then calls Start
            // when it is ready.
            return std::make_unique<Timer>(interval, handler(std::move(fn)), count.value_or(0), start.value_or(true),
                                           delay.value_or(0));
        })
        .method("Start", &Timer::Start)
        .method("Stop", &Timer::Stop)
        .method("reset", &Timer::reset)
        .property("isRuning", &Timer::isRuning)
        .property("curCount", &Timer::curCount)
        .property("count", &Timer::count)
        .staticProperty("firingDepth", &Timer::firingDepth)
        .field("mInterval", &Timer::mInterval)
        .field("mDelay", &Timer::mDelay)
        .readonlyField("mDelayFlag", &Timer::mDelayFlag)
        .readonlyField("mCountTime", &Timer::mCountTime)
        .property("paramType", [](Timer& t) { return static_cast<int32_t>(t.paramType); })
        .readonlyField("mParam1", &Timer::mParam1);
    // Has no interval parameter, so the function is the first argument here and not the second as
    // for Timer. Start, Stop, reset and the readable state come from the base registered just
    // above and are not repeated.
    tick.hiddenCls<FrameTimer>("FrameTimer")
        .base<Timer>()
        .ctorWith([handler](lua::Function fn, std::optional<int> count, std::optional<bool> start,
                            std::optional<float> delay) {
            return std::make_unique<FrameTimer>(handler(std::move(fn)), count.value_or(0), start.value_or(true),
                                                delay.value_or(0));
        });
    // Takes the same arguments with the same defaults as FrameTimer and differs only in the C++
    // class it creates. The defaults are written out in each constructor, so a change to one of
    // them has to be made in all three.
    tick.hiddenCls<SecTimer>("SecTimer")
        .base<Timer>()
        .ctorWith([handler](lua::Function fn, std::optional<int> count, std::optional<bool> start,
                            std::optional<float> delay) {
            return std::make_unique<SecTimer>(handler(std::move(fn)), count.value_or(0), start.value_or(true),
                                              delay.value_or(0));
        });
    // Delayed calls are managed through static functions, so no timer object is handed to the
    // script. The function is checked by handler before setTimeout runs, so a missing one raises
    // an error and leaves nothing pending. What setTimeout returns is passed on to the script
    // unchanged.
    tick.hiddenCls<GameTimer>("GameTimer")
        .staticMethod("setTimeout",
                      [handler](lua::Function fn, int ms) { return GameTimer::setTimeout(handler(std::move(fn)), ms); })
        .staticMethod("clearTimeout", &GameTimer::clearTimeout)
        .staticProperty("size", [] { return static_cast<double>(GameTimer::size()); })
        .staticMethod("contains", &GameTimer::contains);
}

// Left out: the routine forms (_Get, _GetBytes, _GetAB, _GetTexture, _Post and the C++ waiting
// forms): they hand out routine objects no script can run; the visible handle and waiting forms
// make the same requests. Of the update classes: OnInit, onAwake, onDestroy and update (lifecycle
// hooks: a second update run or download would race the first), the canvas text and slider (no
// script class), the package download's thread object.
void hideUpdateMembers(lua::State& state) {
    using Utility::WebRequestUtil;
    // The time limit and the content type used for JSON are offered as constants, so a script can
    // read them but a write would not change how requests are made.
    lua::module(state, "TamloFramework.Utility")
        .cls<WebRequestUtil>("WebRequestUtil")
        .hidden()
        .constant("kTimeoutSeconds", WebRequestUtil::kTimeoutSeconds)
        .constant("kJsonContentType", std::string(WebRequestUtil::kJsonContentType));

    using Manager::LogoJsonInfo;
    using Manager::UpdateFileInfo;
    using Manager::UpdateManager;
    using Manager::UpdateSettings;
    // The plain records come first and UpdateManager last, as its static functions and properties
    // take or return UpdateFileInfo and UpdateSettings.
    auto mgr = lua::module(state, "TamloFramework.Manager");
    mgr.hiddenCls<UpdateFileInfo>("UpdateFileInfo")
        .ctor<>()
        .field("mKey", &UpdateFileInfo::mKey)
        .field("mMD5", &UpdateFileInfo::mMD5)
        .field("mSize", &UpdateFileInfo::mSize)
        .field("mFilePath", &UpdateFileInfo::mFilePath)
        .method("isManifest", &UpdateFileInfo::isManifest)
        .method("ToString", &UpdateFileInfo::ToString);
    mgr.hiddenCls<LogoJsonInfo>("LogoJsonInfo")
        .ctor<>()
        .field("logo", &LogoJsonInfo::logo)
        .field("server_bg", &LogoJsonInfo::server_bg)
        .field("iProxyId", &LogoJsonInfo::iProxyId);
    // The two fields can be set on an object a script made itself. UpdateManager.settings returns
    // a copy, so editing its result does not reconfigure the manager; such an object serves as an
    // argument for LogoUrl.
    mgr.hiddenCls<UpdateSettings>("UpdateSettings")
        .ctor<>()
        .field("logoHost", &UpdateSettings::logoHost)
        .field("logoSignKey", &UpdateSettings::logoSignKey)
        .staticMethod("FromJson", [](const std::string& text) {
            // FromJson returns a settings object by value and not an optional one, so there is no
            // null case here, unlike FromJson of AppRunTimeInfo and ApkJsonInfo. A test for nil
            // does not reveal unusable text.
            return std::make_unique<UpdateSettings>(UpdateSettings::FromJson(text));
        });
    // Versions cross as text because this registration gives scripts no version object. A version
    // that is not known yet is an empty optional, and it stays an empty answer instead of becoming
    // some default text. The three version properties below share this conversion and each capture
    // it by value.
    auto versionText = [](const std::optional<Define::Version>& v) -> std::optional<std::string> {
        return v ? std::optional<std::string>(v->ToString()) : std::nullopt;
    };
    // The members fall into two groups. Paths, URLs and the two need-update flags are fields that
    // can be written, and a write acts on the running manager. The file counters, sizes and the
    // error code are read only, since the update run itself advances them and a script's write
    // would falsify the progress shown.
    mgr.hiddenCls<UpdateManager>("UpdateManager")
        .base<TamloBase::MonoBase>()
        .staticProperty("instance", [] { return UpdateManager::instance(); })
        .constant("kNoNetwork", UpdateManager::kNoNetwork)
        .constant("kDownloadFailed", UpdateManager::kDownloadFailed)
        .constant("kExtractFailed", UpdateManager::kExtractFailed)
        .constant("kCopyRoutines", UpdateManager::kCopyRoutines)
        .constant("kDownloadRoutines", UpdateManager::kDownloadRoutines)
        .staticField("sContentUrl", &UpdateManager::sContentUrl)
        .staticField("sWithoutContent", &UpdateManager::sWithoutContent)
        // The entries in file order (a key seen twice: its first); nil for bytes that are no list.
        .staticMethod("DeserializeFilesBytes",
                      [](lua::Bytes bytes) -> std::optional<std::vector<std::shared_ptr<UpdateFileInfo>>> {
                          // The C++ function fills a map and, through the last argument, a list in
                          // the order of the file. The map is needed for the call and then thrown
                          // away, because walking it would give the entries sorted by key: for a
                          // file that lists b and then a, the map yields a, b while order yields
                          // b, a.
                          std::map<std::string, UpdateFileInfo> dict;
                          std::vector<UpdateFileInfo> order;
                          // The parser wants a vector of bytes, so the script's byte string is
                          // copied first. The copy is const and is only read.
                          const std::vector<uint8_t> raw(bytes.begin(), bytes.end());
                          // On failure the answer is empty, and whatever was already parsed is
                          // dropped with the locals, so a script does not receive half a list. A
                          // list that is valid but has no entries comes back as an empty table,
                          // which differs from nil.
                          if (!UpdateManager::DeserializeFilesBytes(dict, raw, &order)) return std::nullopt;
                          std::vector<std::shared_ptr<UpdateFileInfo>> out;
                          // The entries are copied into shared objects because order ends with
                          // this call. They have no link to the manager's own file table.
                          for (const UpdateFileInfo& f : order) out.push_back(std::make_shared<UpdateFileInfo>(f));
                          return out;
                      })
        .staticMethod("LocalTicks", &UpdateManager::LocalTicks)
        .staticMethod("LogoUrl", [](const UpdateSettings& s, int64_t seconds) { return UpdateManager::LogoUrl(s, seconds); })
        .property("mRemoteVersion", [versionText](UpdateManager& m) { return versionText(m.mRemoteVersion); })
        .property("mPackageVersion", [versionText](UpdateManager& m) { return versionText(m.mPackageVersion); })
        .property("curVer", [versionText](UpdateManager& m) { return versionText(m.curVer); })
        .field("mApkNeedUp", &UpdateManager::mApkNeedUp)
        .field("mResNeedUp", &UpdateManager::mResNeedUp)
        .field("AppContentPath", &UpdateManager::AppContentPath)
        .field("DataPath", &UpdateManager::DataPath)
        .field("CDNPath", &UpdateManager::CDNPath)
        .readonlyField("filesTotal", &UpdateManager::filesTotal)
        .readonlyField("filesLoaded", &UpdateManager::filesLoaded)
        .readonlyField("filesLoading", &UpdateManager::filesLoading)
        .readonlyField("filesFailed", &UpdateManager::filesFailed)
        .readonlyField("fileSizeLoaded", &UpdateManager::fileSizeLoaded)
        .readonlyField("fileSizeTotal", &UpdateManager::fileSizeTotal)
        .readonlyField("mErrorCode", &UpdateManager::mErrorCode)
        .property("curFileInfoDict",
                  [](UpdateManager& m) {
                      // A snapshot of the table's values taken at the time of the read. The
                      // entries come in the order in which the map is walked, which need not be
                      // the order of the file, and changing an entry does not affect a running
                      // update.
                      std::vector<std::shared_ptr<UpdateFileInfo>> out;
                      for (const auto& [k, f] : m.curFileInfoDict) out.push_back(std::make_shared<UpdateFileInfo>(f));
                      return out;
                  })
        .property("settings", [](UpdateManager& m) { return std::make_unique<UpdateSettings>(m.settings()); });

    using namespace TamloGame::Module::Mono;
    auto mono = lua::module(state, "TamloGame.Module.Mono");
    // The two text functions are static and can be called without a view on screen. The On...
    // methods are the view's reactions to progress and errors; called through reflection they act
    // on the view exactly as a real notice would, while mCurrent, mTotal and mProgress can only be
    // read.
    mono.hiddenCls<AppView>("AppView")
        .base<TamloBase::MonoBase>()
        .staticProperty("Instance", &AppView::Instance)
        .staticMethod("ProgressText", &AppView::ProgressText)
        .staticMethod("ErrorText", &AppView::ErrorText)
        .method("OnExtraProgress", &AppView::OnExtraProgress)
        .method("OnUpdateProgress", &AppView::OnUpdateProgress)
        .method("OnErrorCode", &AppView::OnErrorCode)
        .method("OnAppLoadingProgress", &AppView::OnAppLoadingProgress)
        .readonlyField("mCurrent", &AppView::mCurrent)
        .readonlyField("mTotal", &AppView::mTotal)
        .readonlyField("mProgress", &AppView::mProgress);
    // The captions are copied from the class's own range into a list of strings once, during
    // registration. step, counter and done are read only because the running text advances them
    // itself.
    mono.hiddenCls<AppLoadingText>("AppLoadingText")
        .base<TamloBase::MonoBase>()
        .constant("kCaptions", std::vector<std::string>(AppLoadingText::kCaptions.begin(), AppLoadingText::kCaptions.end()))
        .staticMethod("GiveFont", &AppLoadingText::GiveFont)
        .method("SetFont", &AppLoadingText::SetFont)
        .readonlyField("step", &AppLoadingText::step)
        .readonlyField("counter", &AppLoadingText::counter)
        .readonlyField("done", &AppLoadingText::done);
    using Define::ApkJsonInfo;
    // Registered ahead of ApkUpdateMng, whose _apkInfo property returns this type. The fields can
    // be written, but on an object that came from _apkInfo this changes a copy.
    lua::module(state, "TamloFramework.Define")
        .hiddenCls<ApkJsonInfo>("ApkJsonInfo")
        .ctor<>()
        .field("fileUrl", &ApkJsonInfo::fileUrl)
        .field("fileName", &ApkJsonInfo::fileName)
        .field("fileSize", &ApkJsonInfo::fileSize)
        .staticMethod("FromJson", [](std::string_view text) -> std::unique_ptr<ApkJsonInfo> {
            // Text that does not describe a package gives an empty result and so a null pointer.
            // The object is copied out of the optional because the optional ends with this call.
            auto info = ApkJsonInfo::FromJson(text);
            return info ? std::make_unique<ApkJsonInfo>(*info) : nullptr;
        });
    // Completes the package download. A script starts it with StartDownLoadAPK and can follow it
    // through isBusy and savePath, which are getters, so neither the busy state nor the target can
    // be changed from here.
    mono.hiddenCls<ApkUpdateMng>("ApkUpdateMng")
        .base<TamloBase::MonoBase>()
        .constant("sApkTxtName", std::string(ApkUpdateMng::sApkTxtName))
        .staticProperty("Instance", &ApkUpdateMng::Instance)
        .staticMethod("IsPlainFileName", &ApkUpdateMng::IsPlainFileName)
        .method("StartDownLoadAPK",
                [](ApkUpdateMng& m, lua::Function fn, std::optional<lua::Table> caller) {
                    // Without a function the download is not started and the answer is false,
                    // where the timer constructors would raise an error. A script has to look at
                    // the returned value to notice.
                    if (!fn) return false;
                    // With a caller, the table is bound into the callback; without one, the
                    // callback holds the function alone. Both branches move their arguments, so fn
                    // and caller must not be used after this statement.
                    lua::Callback cb = caller ? lua::Callback(std::move(fn), lua::Ref(std::move(*caller)))
                                              : lua::Callback(std::move(fn));
                    // The callback is captured by value because the download goes on after this
                    // call has returned. The two 64-bit numbers are handed to the script
                    // unchanged, and above 2^53 a Lua number would no longer be exact, which is
                    // far larger than a package. The method's own answer is returned to the
                    // script.
                    return m.StartDownLoadAPK([cb](int64_t a, int64_t b) { cb(a, b); });
                })
        .property("isBusy", &ApkUpdateMng::isBusy)
        .property("savePath", [](ApkUpdateMng& m) { return m.savePath(); })
        .property("_apkInfo", [](ApkUpdateMng& m) -> std::unique_ptr<ApkJsonInfo> {
            // Null until there is package information, then a copy taken at the time of the read.
            return m._apkInfo ? std::make_unique<ApkJsonInfo>(*m._apkInfo) : nullptr;
        });
}

// The text members every text field kind shares.
template <class T>
void textFieldMembers(lua::ClassBuilder<T>& c) {
    // A template, because the member addresses &T::fontName and so on are taken from each concrete
    // class. align is stored as an enumeration with the nine values 0 to 8 listed in TextAlign at
    // the end of hideUiMembers, and the setter clamps into that range: 12 becomes 8, LowerRight,
    // and -3 becomes 0, UpperLeft. Casting without the clamp would store a value no alignment has.
    c.field("fontName", &T::fontName)
        .field("fontSize", &T::fontSize)
        .field("color", &T::color)
        .property("align", [](T& t) { return static_cast<int32_t>(t.align); },
                  [](T& t, int32_t a) { t.align = static_cast<ui::TextAlign>(std::clamp(a, 0, 8)); })
        .field("singleLine", &T::singleLine)
        .field("bold", &T::bold)
        .field("ubbEnabled", &T::ubbEnabled);
}

// UI objects are engine objects: every value is a handle that reads as gone once disposed. Left
// out: UIObject.collectGarbage (it frees disposed objects that a running event dispatch may still
// be walking), the draw passes and hit-test internals, the listeners' C++ callbacks (onSubmit,
// onClickItem, itemRenderer, the external loader), textures (no script class), the tree's frame
// pass, reset and pointer source, the packages' and items' pointers (removePackage frees them),
// and UIConfig.resetToDefaults and its hook setters (the framework's own loaders and players).
void hideUiMembers(lua::State& state) {
    using namespace ui;
    // The module object is shared by the UI classes below. Three conventions return throughout:
    // integers meant as enumerations are forced into a known value before they are stored, a null
    // object argument is ignored instead of being passed on, and a left-out flag takes the value
    // that destroys or cancels nothing.
    auto m = lua::module(state, "UI");
    // Position and size are set by methods, the drag flag and sorting order by properties that go
    // through their setters, and data and resourceURL are bare fields. isAncestorOf tests its
    // argument first, so asking about a missing object answers false instead of calling into C++
    // with null.
    m.cls<UIObject>("UIObject")
        .hidden()
        .property("isDisposed", &UIObject::isDisposed)
        .property("onStage", &UIObject::onStage)
        .property("sortingOrder", &UIObject::sortingOrder, &UIObject::setSortingOrder)
        .property("draggable", &UIObject::draggable, &UIObject::setDraggable)
        .field("data", &UIObject::data)
        .field("resourceURL", &UIObject::resourceURL)
        .method("setPosition", &UIObject::setPosition)
        .method("setSize", &UIObject::setSize)
        .method("localToGlobal", &UIObject::localToGlobal)
        .method("globalToLocal", &UIObject::globalToLocal)
        .method("hitTest", [](UIObject& o, engine::Vector2 global) { return o.hitTest(global); })
        .method("isAncestorOf", [](UIObject& o, const UIObject* other) { return other && o.isAncestorOf(other); })
        .staticProperty("liveCount", [] { return static_cast<double>(UIObject::liveCount()); });
    // The methods that add or move a child ignore a null child, so the tree is left as it was. The
    // three removing methods share one default: a child that is taken out is not disposed unless
    // the script passes true. It can then be added elsewhere, but the script is also the one that
    // has to dispose of it.
    m.cls<UIComponent>("UIComponent")
        .hidden()
        .method("addChildAt", [](UIComponent& c, UIObject* child, int index) { if (child) c.addChildAt(child, index); })
        .method("removeChild",
                [](UIComponent& c, UIObject* child, std::optional<bool> dispose) {
                    // Gives back what the component returns for the removed child, or null if no
                    // child was passed. With dispose set to true the object is destroyed as part
                    // of the removal, so the script should not go on using it.
                    return child ? c.removeChild(child, dispose.value_or(false)) : nullptr;
                })
        .method("removeChildAt",
                [](UIComponent& c, int index, std::optional<bool> dispose) { return c.removeChildAt(index, dispose.value_or(false)); })
        .method("removeChildren", [](UIComponent& c, std::optional<bool> dispose) { c.removeChildren(dispose.value_or(false)); })
        .method("getChildIndex", [](UIComponent& c, const UIObject* child) { return c.getChildIndex(child); })
        .method("setChildIndex", [](UIComponent& c, UIObject* child, int index) { if (child) c.setChildIndex(child, index); })
        .property("children", [](UIComponent& c) { return c.children(); })
        .method("childrenInDrawOrder", &UIComponent::childrenInDrawOrder)
        .field("opaque", &UIComponent::opaque);
    m.hiddenCls<UIImage>("UIImage")
        .base<UIObject>()
        .field("color", &UIImage::color)
        .property("fillAmount", &UIImage::fillAmount, &UIImage::setFillAmount);
    // fill is clamped to 0 to 2, the range of UILoader.Fill registered below, so 5 is stored as 2,
    // ScaleFree. loadFailed has no setter and reports the outcome of the loader's own work.
    m.cls<UILoader>("UILoader")
        .hidden()
        .field("shader", &UILoader::shader)
        .property("fill", [](UILoader& l) { return static_cast<int32_t>(l.fill); },
                  [](UILoader& l, int32_t f) { l.fill = static_cast<UILoader::Fill>(std::clamp(f, 0, 2)); })
        .field("color", &UILoader::color)
        .property("loadFailed", &UILoader::loadFailed);
    // The shared text members are added on top of the object base. The helper takes the finished
    // builder by reference, so the base has to be named before the call.
    textFieldMembers(m.hiddenCls<UITextField>("UITextField").base<UIObject>());
    // The visible registrations give the rich field and the input the object base; the text
    // members are their own here.
    textFieldMembers(m.cls<UIRichTextField>("UIRichTextField").hidden());
    // The input is opened twice in a row. textFieldMembers returns nothing, so its call cannot be
    // continued as a chain, and the input's own members need the second statement.
    textFieldMembers(m.cls<UITextInput>("UITextInput").hidden());
    // The caret and the selection are read through properties but changed through methods: there
    // is no setter for caretPosition, and a script uses setSelection or selectAll. insertText,
    // deleteBackward and submit act on the field as typing would, so they can set off the same
    // reactions.
    m.cls<UITextInput>("UITextInput")
        .hidden()
        .method("insertText", &UITextInput::insertText)
        .method("setSelection", &UITextInput::setSelection)
        .method("selectAll", &UITextInput::selectAll)
        .method("deleteBackward", &UITextInput::deleteBackward)
        .property("caretPosition", &UITextInput::caretPosition)
        .property("selectionStart", &UITextInput::selectionStart)
        .property("selectionLength", &UITextInput::selectionLength)
        .property("selectedText", &UITextInput::selectedText)
        .field("editable", &UITextInput::editable)
        .field("password", &UITextInput::password)
        .method("submit", &UITextInput::submit);
    // The mode is compared and not cast: 1 gives Check and each other number gives Common, so 7
    // stores Common. A third mode in C++ would need this setter extended, or scripts would
    // silently get Common for it.
    m.cls<UIButton>("UIButton")
        .hidden()
        .property("mode", [](UIButton& b) { return static_cast<int32_t>(b.mode); },
                  [](UIButton& b, int32_t v) { b.mode = v == 1 ? UIButton::Mode::Check : UIButton::Mode::Common; })
        .field("sound", &UIButton::sound)
        .field("soundVolumeScale", &UIButton::soundVolumeScale);
    // min goes through setMin so that the bar can react to the change. percent has a getter alone;
    // to move the bar a script changes its range or value.
    m.cls<UIProgressBar>("UIProgressBar")
        .hidden()
        .property("min", &UIProgressBar::min, &UIProgressBar::setMin)
        .property("percent", &UIProgressBar::percent)
        .field("barColor", &UIProgressBar::barColor);
    // Both integer setters use the same rule as the button's mode: 1 selects the second choice and
    // each other number the first. For layout this makes 1 SingleRow and the rest SingleColumn,
    // for selectionMode 1 None and the rest Single, in line with the two enumerations at the end
    // of this function. layoutItems is offered because lineGap and columnGap are bare fields, and
    // storing a new gap moves no item by itself.
    m.cls<UIList>("UIList")
        .hidden()
        .field("defaultItem", &UIList::defaultItem)
        .property("layout", [](UIList& l) { return static_cast<int32_t>(l.layout); },
                  [](UIList& l, int32_t v) { l.layout = v == 1 ? UIList::Layout::SingleRow : UIList::Layout::SingleColumn; })
        .property("selectionMode", [](UIList& l) { return static_cast<int32_t>(l.selectionMode); },
                  [](UIList& l, int32_t v) { l.selectionMode = v == 1 ? UIList::Selection::None : UIList::Selection::Single; })
        .field("lineGap", &UIList::lineGap)
        .field("columnGap", &UIList::columnGap)
        .method("addItemFromPool", [](UIList& l, std::optional<std::string> url) { return l.addItemFromPool(url.value_or("")); })
        .method("removeChildToPool", [](UIList& l, UIObject* item) { if (item) l.removeChildToPool(item); })
        .method("layoutItems", &UIList::layoutItems);
    m.cls<UIWindow>("UIWindow")
        .hidden()
        .property("contentPane", &UIWindow::contentPane, &UIWindow::setContentPane)
        .field("modal", &UIWindow::modal);
    // The tree lives for the process: a borrowed value never dangles.
    m.hiddenCls<UITree>("UITree")
        .staticProperty("instance", [] { return &UITree::instance(); })
        .property("stageSize", &UITree::stageSize)
        .property("scaleFactor", &UITree::scaleFactor)
        .method("screenToStage", &UITree::screenToStage)
        .field("dragThreshold", &UITree::dragThreshold)
        .property("focus", &UITree::focus, &UITree::setFocus)
        .method("inputText", &UITree::inputText)
        .method("touchBegin", &UITree::touchBegin)
        .method("touchMove", &UITree::touchMove)
        .method("touchEnd", [](UITree& t, int id, engine::Vector2 p, std::optional<bool> cancelled) {
            // A missing flag counts as an ordinary release and not as a cancelled touch. The id
            // links the three touch calls, so a script that plays back a gesture has to use one id
            // from touchBegin through touchMove to this call.
            t.touchEnd(id, p, cancelled.value_or(false));
        });
    // Static settings for the whole UI. pixelPerfect and defaultFont go through their setters, so
    // a write reaches UIConfig as if C++ code had made it, and it affects more than the script
    // that does it.
    m.cls<UIConfig>("UIConfig")
        .hidden()
        .staticProperty("pixelPerfect", &UIConfig::pixelPerfect, &UIConfig::setPixelPerfect)
        .staticMethod("hasShaderLoader", &UIConfig::hasShaderLoader)
        .staticMethod("findShader", &UIConfig::findShader)
        .staticMethod("playSound", [](const std::string& url, std::optional<float> scale) {
            // A missing scale counts as 1. The result of UIConfig::playSound is passed on to the
            // script.
            return UIConfig::playSound(url, scale.value_or(1));
        })
        .staticMethod("measureText", &UIConfig::measureText)
        // Kept as a handle: a destroyed font reads as missing.
        .staticMethod("registerFont", &UIConfig::registerFont)
        .staticMethod("findFont", &UIConfig::findFont)
        .staticProperty("defaultFont", [] { return UIConfig::defaultFont(); },
                        [](std::string name) { UIConfig::setDefaultFont(std::move(name)); });
    // Packages are named by id; no pointer to one escapes, so removing one leaves nothing dangling.
    m.cls<UIPackage>("UIPackage")
        .hidden()
        .staticMethod("addPackage",
                      [](const std::shared_ptr<engine::AssetBundle>& bundle) -> std::tuple<std::optional<std::string>, std::string> {
                          // The script gets two values, the package id and an error text. C++
                          // reports the error through a pointer argument, so a local string
                          // collects it and is then returned by value.
                          std::string error;
                          // Without a bundle addPackage is not called at all, and p stays null, so
                          // the first value is empty in this case just as when adding fails.
                          UIPackage* p = bundle ? UIPackage::addPackage(bundle, &error) : nullptr;
                          // This case needs its own text, because the call that would have filled
                          // the error was skipped.
                          if (!bundle) error = "no bundle";
                          // The id is read from the package here and copied into a string, so the
                          // package pointer does not leave the function. A script hands this id to
                          // the other package functions.
                          return {p ? std::optional<std::string>(p->id()) : std::nullopt, error};
                      })
        .staticMethod("removePackage", &UIPackage::removePackage)
        .staticMethod("removeAllPackages", &UIPackage::removeAllPackages)
        .staticMethod("normalizeURL", &UIPackage::normalizeURL)
        .staticMethod("hasPackage", [](const std::string& idOrName) {
            // Either form of the name is enough: the id is looked up first, and the name only if
            // no package has that id. Just the yes or no leaves the function, not the pointer that
            // was found.
            return UIPackage::getById(idOrName) != nullptr || UIPackage::getByName(idOrName) != nullptr;
        });
    // These literals have to fit the setters above. TextAlign ends at 8 and UILoader.Fill at 2,
    // which are the upper bounds of the two clamps, and the setters of UIButton and UIList test
    // for 1. An entry added here without widening the clamp would be stored as the old last value.
    m.enumeration("TextAlign", {{"UpperLeft", 0}, {"UpperCenter", 1}, {"UpperRight", 2}, {"MiddleLeft", 3},
                                {"MiddleCenter", 4}, {"MiddleRight", 5}, {"LowerLeft", 6}, {"LowerCenter", 7},
                                {"LowerRight", 8}})
        .enumeration("UILoader.Fill", {{"None", 0}, {"Scale", 1}, {"ScaleFree", 2}})
        .enumeration("UIButton.Mode", {{"Common", 0}, {"Check", 1}})
        .enumeration("UIList.Layout", {{"SingleColumn", 0}, {"SingleRow", 1}})
        .enumeration("UIList.Selection", {{"Single", 0}, {"None", 1}});
}

// The walking unit's own members, reached through the unit value (units cross as SpritePlayer);
// on a unit that does not walk they raise, which RefUtil answers with nothing. Left out: OnTick
// and the movement AI's calls (onMoveToCompleted, onMoveUpdate, HexPlayerMoveUpdate,
// HexPlayerArriveCenter, moveToFailed, beatBackEndHander), moveAi (a pooled state), the
// instance move and follow forms (the factory's id forms reach them).
void hideWalkingUnitMembers(lua::State& state) {
    using TamloGame::MovePlayer;
    using P = TamloGame::SpritePlayer;
    // The one way from a script's unit to the walking part of it. Scripts hold SpritePlayer
    // values, and whether such a unit walks is known only at run time, so each member below passes
    // through this check first. The lambdas capture walker by value because it is a local that
    // ends with the registration.
    auto walker = [](P& p) -> MovePlayer& {
        // dynamic_cast on a pointer gives null for a unit that is not a MovePlayer, where
        // static_cast would produce a pointer to members the object does not have.
        auto* m = dynamic_cast<MovePlayer*>(&p);
        // The message names the unit's own class, which tells a script author which kind of unit
        // was asked to walk. Raising here also covers the getters, such as IsMove, that have no
        // spare value to say that the question does not apply.
        if (!m) throw lua::Error(p.className() + " does not walk");
        return *m;
    };
    // SpritePlayer is opened a second time, after hideUnitMembers has added the members that suit
    // each unit. A name already taken there keeps its first meaning, so a walking member must not
    // reuse one. IsMove writes through setIsMove, while isBeatBackState has no setter and can only
    // be read.
    lua::module(state, "TamloGame")
        .cls<P>("SpritePlayer")
        .hidden()
        .constant("sMoveToFailedV3", MovePlayer::sMoveToFailedV3)
        .method("SetSpeed", [walker](P& p, int32_t speed) { walker(p).SetSpeed(speed); })
        .property("IsMove", [walker](P& p) { return walker(p).IsMove(); }, [walker](P& p, bool v) { walker(p).setIsMove(v); })
        .property("isBeatBackState", [walker](P& p) { return walker(p).isBeatBackState; })
        .method("canelFollow", [walker](P& p) { walker(p).canelFollow(); })
        .method("playAI", [walker](P& p, int32_t reason) { walker(p).playAI(reason); })
        .method("stopAI", [walker](P& p, int32_t reason) { walker(p).stopAI(reason); })
        .method("getPosAngle", [walker](P& p, engine::Vector3 target) { return walker(p).getPosAngle(target); })
        .method("getRangeAnglePos",
                [walker](P& p, float angle, float range) { return walker(p).getRangeAnglePos(angle, range); });
}

// The engine classes the script API registers. Left out of every asset kind: unload (it empties
// an asset other holders still use; bundles unload through the resource manager). Of the camera:
// clone (a component outside any scene object) and screenPointToRay (no ray class). Of the audio
// source: advance and onEnable (the mixer's and the engine's hooks). Of the input: beginFrame and
// reset (the frame's own steps), the pointer event queue and touches (no script class). Of the
// bundles: AssetStore.clear (it drops copies in use).
void hideEngineMembers(lua::State& state) {
    // The module object is shared by the engine classes below. Assets such as textures, clips and
    // bundles cross as shared_ptr, so a script that holds one is a real owner and keeps it in
    // memory; dropping the last script reference matters as much as dropping one in C++.
    auto eng = lua::module(state, "Engine");
    using engine::Camera;
    // The values go through the camera's getters and setters. clearFlags is clamped to 0 to 3, the
    // range of CameraClearFlags registered after this block, so 9 is stored as 3, Nothing. The
    // target texture is moved into the camera, which then shares it with the script. The pixel
    // sizes and the aspect have no setters here.
    eng.cls<Camera>("Camera")
        .hidden()
        .property("nearClipPlane", &Camera::nearClipPlane, &Camera::setNearClipPlane)
        .property("farClipPlane", &Camera::farClipPlane, &Camera::setFarClipPlane)
        .property("depth", &Camera::depth, &Camera::setDepth)
        .property("backgroundColor", &Camera::backgroundColor, &Camera::setBackgroundColor)
        .property("clearFlags", [](Camera& c) { return static_cast<int32_t>(c.clearFlags()); },
                  [](Camera& c, int32_t f) { c.setClearFlags(static_cast<engine::CameraClearFlags>(std::clamp(f, 0, 3))); })
        .property("targetTexture", [](Camera& c) { return c.targetTexture(); },
                  [](Camera& c, std::shared_ptr<engine::Texture> t) { c.setTargetTexture(std::move(t)); })
        .property("pixelWidth", &Camera::pixelWidth)
        .property("pixelHeight", &Camera::pixelHeight)
        .property("aspect", &Camera::aspect)
        .staticProperty("allCameras", &Camera::allCameras)
        .method("worldToScreenPoint", &Camera::worldToScreenPoint)
        .method("screenToWorldPoint", &Camera::screenToWorldPoint)
        .method("worldToViewportPoint", &Camera::worldToViewportPoint)
        .method("viewportToWorldPoint", &Camera::viewportToWorldPoint);
    // The last number, 3, is also the upper bound of the clamp in the clearFlags setter; the two
    // have to change together.
    eng.enumeration("CameraClearFlags", {{"Skybox", 0}, {"SolidColor", 1}, {"Depth", 2}, {"Nothing", 3}});

    using engine::Texture;
    // The version is a counter that can be read to find out whether the texture has changed since
    // the last look. It is cast to double for Lua. setPixel and fill write straight into the
    // shared texture, so each holder of it sees the change.
    eng.cls<Texture>("Texture")
        .hidden()
        .property("version", [](Texture& t) { return static_cast<double>(t.version()); })
        // Sizes beyond what a texture can hold are refused rather than allocated.
        .method("resize",
                [](Texture& t, int w, int h) {
                    // The limit is 2^26 = 67108864 pixels: 8192 by 8192 is exactly that and
                    // passes, 8193 by 8192 raises. Both sides are widened before they are
                    // multiplied, because 65536 by 65536 does not fit an int. The signs are tested
                    // first, since two negative sizes have a positive product. A size of 0 passes.
                    if (w < 0 || h < 0 || int64_t(w) * int64_t(h) > (int64_t(1) << 26))
                        throw lua::Error("texture size out of range");
                    t.resize(w, h);
                })
        .method("setPixel", &Texture::setPixel)
        .method("fill", &Texture::fill);

    using engine::Input;
    // The queue functions feed text and mouse movement into the input as if it had come from the
    // platform, so code that reads the input cannot tell the difference. inputString and
    // frameSerial are getters; comparing two readings of frameSerial shows whether they were taken
    // in the same frame.
    eng.cls<Input>("Input")
        .hidden()
        .staticProperty("inputString", [] { return Input::inputString(); })
        .staticProperty("frameSerial", [] { return static_cast<double>(Input::frameSerial()); })
        .staticMethod("queueText", [](const std::string& text) { Input::queueText(text); })
        .staticMethod("queueMouseHover", &Input::queueMouseHover);

    using engine::AudioSource;
    // The settings go through the source's setters, while the results of playback, such as
    // isPaused, gain, attenuation and clipLength, can only be read. time is both: writing it goes
    // through setTime and moves the position. setClip is a method that takes a shared clip, so the
    // source and the script then own it together.
    eng.cls<AudioSource>("AudioSource")
        .hidden()
        .method("setClip", [](AudioSource& s, std::shared_ptr<engine::AudioClip> clip) { s.setClip(std::move(clip)); })
        .property("loop", &AudioSource::loop, &AudioSource::setLoop)
        .property("mute", &AudioSource::mute, &AudioSource::setMute)
        .property("playOnAwake", &AudioSource::playOnAwake, &AudioSource::setPlayOnAwake)
        .property("spatialBlend", &AudioSource::spatialBlend, &AudioSource::setSpatialBlend)
        .property("minDistance", &AudioSource::minDistance, &AudioSource::setMinDistance)
        .property("maxDistance", &AudioSource::maxDistance, &AudioSource::setMaxDistance)
        .property("time", &AudioSource::time, &AudioSource::setTime)
        .property("clipLength", &AudioSource::clipLength)
        .property("isPaused", &AudioSource::isPaused)
        .property("isWaitingToPlay", &AudioSource::isWaitingToPlay)
        .property("attenuation", &AudioSource::attenuation)
        .property("gain", &AudioSource::gain)
        .property("playSerial", [](AudioSource& s) { return static_cast<double>(s.playSerial()); })
        .method("play", &AudioSource::play)
        .method("playDelayed", &AudioSource::playDelayed)
        .method("stop", &AudioSource::stop)
        .method("pause", &AudioSource::pause)
        .method("unPause", &AudioSource::unPause)
        .staticProperty("all", [] { return AudioSource::all(); });

    using engine::AssetBundle;
    // Loading from a file or from memory follows the same pattern and returns the bundle together
    // with an error text. The last two members act on engine::AssetStore and not on one bundle,
    // which is why they are static and report counts.
    eng.cls<AssetBundle>("AssetBundle")
        .hidden()
        .property("isClosed", &AssetBundle::isClosed)
        // The bundle, or nothing and why.
        .staticMethod("loadFromFile",
                      [](const std::string& path) -> std::tuple<std::shared_ptr<AssetBundle>, std::string> {
                          // The loader writes its reason into this local through a pointer. A
                          // failed load gives a null bundle, so a script tests the first value and
                          // reads the second to learn why.
                          std::string error;
                          auto b = AssetBundle::loadFromFile(path, &error);
                          return {b, error};
                      })
        .staticMethod("loadFromMemory",
                      [](lua::Bytes bytes, const std::string& name) -> std::tuple<std::shared_ptr<AssetBundle>, std::string> {
                          // The bytes are moved into the loader instead of being copied a second
                          // time, which matters for a large bundle. The name is supplied by the
                          // script because data in memory has no path to take one from.
                          std::string error;
                          auto b = AssetBundle::loadFromMemory(std::move(bytes), name, &error);
                          return {b, error};
                      })
        .staticMethod("allLoaded", &AssetBundle::allLoaded)
        .staticMethod("unloadUnusedAssets", [] { return static_cast<double>(engine::AssetStore::unloadUnusedAssets()); })
        .staticProperty("keptCount", [] { return static_cast<double>(engine::AssetStore::keptCount()); });

    using engine::MaterialPropertyBlock;
    // The texture is taken as a shared_ptr by value and moved on, so the block can keep it without
    // a further change of the reference count. The script's own reference remains valid.
    eng.cls<MaterialPropertyBlock>("MaterialPropertyBlock")
        .hidden()
        .method("setTexture", [](MaterialPropertyBlock& b, const std::string& name, std::shared_ptr<Texture> t) {
            b.setTexture(name, std::move(t));
        });
    using engine::Material;
    // Properties of the shader are reached by name through the typed get and set methods, and
    // hasProperty tells whether a name exists before it is used. A material can be shared by
    // several renderers, so a value set here shows on each object that uses it.
    eng.cls<Material>("Material")
        .hidden()
        .property("shaderName", [](Material& m) { return m.shaderName(); },
                  [](Material& m, std::string n) { m.setShaderName(std::move(n)); })
        .property("renderQueue", &Material::renderQueue, &Material::setRenderQueue)
        .method("hasProperty", &Material::hasProperty)
        .method("getFloat", &Material::getFloat)
        .method("setFloat", &Material::setFloat)
        .method("getColor", &Material::getColor)
        .method("setColor", &Material::setColor)
        .method("getTexture", &Material::getTexture)
        .method("setTexture", [](Material& m, const std::string& name, std::shared_ptr<Texture> t) {
            m.setTexture(name, std::move(t));
        });
    using engine::AudioClip;
    // The format leaves as an integer that is meant to be compared with AudioClip.Format below,
    // and the sample count as a double because Lua numbers are doubles. There are no setters, so a
    // clip can be inspected but not altered.
    eng.cls<AudioClip>("AudioClip")
        .hidden()
        .property("format", [](AudioClip& c) { return static_cast<int32_t>(c.format()); })
        .property("channels", &AudioClip::channels)
        .property("frequency", &AudioClip::frequency)
        .property("samples", [](AudioClip& c) { return static_cast<double>(c.samples()); });
    // The dot places the enumeration below AudioClip. The numbers are literals and must match the
    // C++ format values that the format property casts.
    eng.enumeration("AudioClip.Format", {{"Wav", 0}, {"Ogg", 1}});
    // The font's raw data is returned as a new byte string, so a script may keep or cut it without
    // touching the font. For a large font this is a sizeable copy on each read, so it is better
    // read once than in a loop.
    eng.cls<engine::Font>("Font").hidden().property("bytes", [](engine::Font& f) { return lua::Bytes(f.bytes()); });
    eng.cls<engine::Shader>("Shader").hidden().property("source", [](engine::Shader& s) { return s.source(); });
    eng.cls<engine::SkeletonDataAsset>("SkeletonDataAsset")
        .hidden()
        .property("json", [](engine::SkeletonDataAsset& s) { return s.json(); });

    // Back to the start-up values (the UI set-up writes them again when it runs).
    lua::module(state, "UI").cls<ui::UIRoot>("UIRoot").hidden().staticMethod("resetToDefaults", &ui::UIRoot::resetToDefaults);
    // The pointer source itself is the host's (a C++ function).
    lua::module(state, "TamloFramework.Utility")
        .cls<Utility::CSharpUtil>("CSharpUtil")
        .hidden()
        .staticMethod("pointerPosition", &Utility::CSharpUtil::pointerPosition);
}

// The diagnostics overlay. Content attaches it from a template, so scripts meet it only through
// reflection. Left out: its frame and interface passes (update, lateUpdate), onAwake/onDestroy,
// clone (a component outside any scene object) and resetForTests (it drops the process-wide error
// capture an overlay may hold).
void hideDiagnosticsMembers(lua::State& state) {
    using Test::TestFps;
    // Several values appear both as a property and as a field: fontSize and _fontSize, closed and
    // _close, testType and _testType. The properties ask the overlay's getters and cannot be
    // written, whereas the fields with the underscore store straight into the member. The measured
    // values, frame_counter, delta_time and fps, can only be read, because the overlay computes
    // them from frame to frame. The lists and the output path are static and need no overlay on
    // screen.
    lua::module(state, "TamloFramework.Test")
        .hiddenCls<TestFps>("TestFps")
        .base<TamloBase::MonoBase>()
        .constant("kTypeName", std::string(TestFps::kTypeName))
        .constant("kMaxShownErrors", static_cast<double>(TestFps::kMaxShownErrors))
        .constant("kMaxPendingLines", static_cast<double>(TestFps::kMaxPendingLines))
        .constant("kPageCount", TestFps::kPageCount)
        .staticMethod("fontSizeFor", &TestFps::fontSizeFor)
        .staticMethod("entryFor", [](std::string_view message, std::string_view trace) { return TestFps::entryFor(message, trace); })
        .staticMethod("errorList", &TestFps::errorList)
        .staticMethod("pendingLogList", &TestFps::pendingLogList)
        .staticMethod("outPath", &TestFps::outPath)
        .property("fontSize", &TestFps::fontSize)
        .property("currentFps", &TestFps::currentFps)
        .property("closed", &TestFps::closed)
        .property("testType", &TestFps::testType)
        .property("fpsColor", &TestFps::fpsColor)
        .field("_fontSize", &TestFps::_fontSize)
        .readonlyField("frame_counter", &TestFps::frame_counter)
        .readonlyField("delta_time", &TestFps::delta_time)
        .readonlyField("fps", &TestFps::fps)
        .field("_close", &TestFps::_close)
        .field("_scrollSystemView", &TestFps::_scrollSystemView)
        .field("_testType", &TestFps::_testType);
}

// What a script function handed to the event and network registrations is called with.
void describeCallbacks(lua::State& state) {
    // Adds no member. It attaches a text to the existing addEventListener that states which
    // arguments a script's function receives, so a reader of the reflected API can see that the
    // caller comes first and the data, when there is any, second. The text is not checked against
    // the code, so it has to be updated when the way handlers are called changes.
    lua::module(state, "TamloFramework.Event")
        .cls<Event::Dispatcher>("Dispatcher")
        .callbackArgs("addEventListener", "(caller[, data]): data is the event's integer or object when it carries one");
}

}  // namespace

// Runs the registration helpers one after another on the same Lua state, which is all they share;
// none returns a result to the next. The order carries meaning in a few places: a name that is
// already taken keeps its first meaning, and base classes such as MonoBase are completed before
// the classes that build on them. A new helper belongs after those whose classes it extends.
void ScriptApi::registerReflection(lua::State& state) {
    hideEventName(state);
    hideCoreClasses(state);
    hideClockMembers(state);
    hideWorldMapMembers(state);
    // Completes SerializeStream before hideRmiRecords and hideBridgeMembers, whose records and
    // LuaStream members take such a stream as an argument.
    hideNetMembers(state);
    hideComponentMembers(state);
    hideEventAndClockMembers(state);
    hideManagerMembers(state);
    hideRmiRecords(state);
    hideBridgeMembers(state);
    hideUnitMembers(state);
    hideSceneMembers(state);
    hideTextMembers(state);
    hideHandlerMembers(state);
    hideTimerClasses(state);
    hideUpdateMembers(state);
    hideUiMembers(state);
    // Extends SpritePlayer once more and comes after hideUnitMembers, so the general unit members
    // are in place first and win if a name should occur in both.
    hideWalkingUnitMembers(state);
    hideEngineMembers(state);
    hideDiagnosticsMembers(state);
    // Comes last because it only describes a method that has to be registered by then.
    describeCallbacks(state);
}

}  // namespace TamloFramework
