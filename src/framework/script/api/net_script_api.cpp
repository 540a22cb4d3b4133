// The script registrations of the serialize stream, the RMI classes and the network bridge.
#include "framework/script/api/net_script_api.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>

#include "framework/net/lua_message_handler.h"
#include "framework/net/lua_outgoing.h"
#include "framework/net/lua_session_manager.h"
#include "framework/net/lua_stream.h"
#include "framework/net/rmi/mq.h"
#include "framework/net/rmi/network_queues.h"
#include "framework/net/rmi/session.h"
#include "framework/net/rmi/stream/serialize_stream.h"
#include "platform/lua/class_registry.h"

namespace TamloFramework::RMI {
// The read side of a LuaStream as a script value.
struct ReadSideValue {
    // Carries what LuaStream::readStream returns and setReadStream takes. Wrapping it in a type of
    // its own lets the Stack specialization below decide how it crosses to Lua, so the
    // `_readSerializeStream` property needs no conversion code.
    LuaStream::ReadSide side;
};
}  // namespace TamloFramework::RMI

namespace lua {
// This specialization has to stand before the registrations in this file: C++ requires an explicit
// specialization to be declared before the first use that would instantiate the general template.
// That is why the RMI namespace is closed and opened again around it.
template <>
struct Stack<TamloFramework::RMI::ReadSideValue> {
    using SerializeStream = TamloFramework::RMI::SerializeStream;
    // Shared ownership is tried first, so Lua receives its own share of the stream. Without it, a
    // stream that is merely borrowed goes back as the Lua value stored in `keep`, the one the
    // script handed over, and no second owner is made for the same object. With neither, the
    // script reads nil.
    static void push(lua_State* L, const TamloFramework::RMI::ReadSideValue& v) {
        if (v.side.owned)
            Stack<std::shared_ptr<SerializeStream>>::push(L, v.side.owned);
        else if (v.side.get())
            v.side.keep.push(L);
        else
            lua_pushnil(L);
    }
    // The test is the one for a plain SerializeStream pointer, so the wrapper adds no script type
    // of its own: scripts pass and receive streams and never see a ReadSideValue.
    static bool is(lua_State* L, int i) { return Stack<SerializeStream*>::is(L, i); }
    // Shared streams are shared; a stream only Lua owns is kept alive through its value.
    static TamloFramework::RMI::ReadSideValue get(lua_State* L, int i) {
        // Starts empty, with no stream owned or borrowed. That is also the result for a value that
        // yields no stream, so assigning it gives setReadStream an empty side.
        TamloFramework::RMI::ReadSideValue v;
        SerializeStream* p = Stack<SerializeStream*>::get(L, i);
        if (!p) return v;
        // The null test above comes first, so from here on the value is known to hold a stream.
        // What remains to settle is who owns it: a shared pointer can be copied out, otherwise Lua
        // is the owner and the branch below applies.
        if (auto owned = toShared<SerializeStream>(L, i)) {
            v.side.owned = std::move(owned);
        } else {
            // The reference and the raw pointer belong together. The reference keeps the garbage
            // collector from freeing the stream, and `borrowed` is valid just as long as that
            // reference lives. Setting the pointer without the reference would leave it dangling
            // once the script drops its last use of the stream.
            v.side.keep = Ref::fromStack(L, i);
            v.side.borrowed = p;
        }
        return v;
    }
};
}  // namespace lua

namespace TamloFramework::RMI {

namespace {

using CEngine::Engine::Rmi::ERMIDispatchStatus;
using CEngine::Engine::Rmi::ERMIMessageType;
using CEngine::Engine::Rmi::Outgoing;
using CEngine::Engine::Rmi::SRMIReturn;
using CEngine::Framework::MQ::MessageBlock;
using CEngine::Framework::Serialize::Date;
using CEngine::Framework::Serialize::SeekOrigin;

// The sending paths as the scripts may call them: a context without a session (every context a
// script builds) fails the call the way a session without communicator does, instead of reaching
// code that needs one.
bool scriptContextUsable(Context& context, const std::shared_ptr<RMIObject>& backObject) {
    // The session is tested before its communicator because a context built by a script has a null
    // session, and asking that for a communicator would dereference null.
    if (context._session && context._session->communicator()) return true;
    // The failure is queued for the reply object instead of being thrown, so the calling script
    // carries on and learns of it through that object. With a null `backObject` there is nobody to
    // tell, and false is the sole sign that nothing may be sent.
    if (backObject)
        CEngine::Engine::Rmi::NetworkQueues::AddExceptionEvent(
            backObject, CException("ExceptionCodeNotInstantiation", CException::ExceptionCodeNotInstantiation));
    return false;
}

// Dates cross as seconds since 1970-01-01 UTC. The wire carries 32-bit seconds: a value beyond
// them is held at the nearest end (NaN is 0) rather than overflowing the conversion.
Date toDate(double seconds) {
    // Both ends of the 32-bit range, -2147483648 and 2147483647, are exact as doubles, so clamping
    // to them cannot round to a value just outside the range.
    constexpr double lo = std::numeric_limits<int32_t>::min();
    constexpr double hi = std::numeric_limits<int32_t>::max();
    // NaN is tested first because std::clamp would return it unchanged, and converting NaN to an
    // integer is undefined. Fractions are cut toward zero: 1.9 becomes 1, -1.9 becomes -1. A value
    // of 3000000000 becomes 2147483647, and an infinity ends at the bound on its side.
    const double whole = std::isnan(seconds) ? 0 : std::trunc(std::clamp(seconds, lo, hi));
    return Date(std::chrono::seconds(static_cast<int64_t>(whole)));
}
// Counterpart of toDate. A part below a second is cut toward zero, so a date written as 1.9 is
// sent as second 1 and reads back as 1.0.
double fromDate(Date d) {
    return static_cast<double>(std::chrono::duration_cast<std::chrono::seconds>(d.time_since_epoch()).count());
}

// Scripts pass the origin as a plain integer: 1 seeks from the current position and 2 from the
// end. Zero and any unknown number count from the beginning instead of raising an error.
SeekOrigin toOrigin(int origin) {
    switch (origin) {
        case 1: return SeekOrigin::Current;
        case 2: return SeekOrigin::End;
        default: return SeekOrigin::Begin;
    }
}

// Methods whose C++ signature suits Lua are bound directly. The lambdas are there where a type
// must change on the way: byte arrays cross as lua::Bytes, dates as numbers of seconds, the seek
// origin as an integer. The explicit span in `writeIntSeq` fixes the element type at 32 bits.
// `checkSeq` is registered twice, with and without the byte count, so scripts may call either
// form.
void registerSerializeStream(lua::State& state) {
    using S = SerializeStream;
    lua::module(state, "CEngine.Framework.Serialize")
        .cls<S>("SerializeStream")
        .ctor<>()
        .ctorWith([](lua::Bytes data) { return std::make_unique<S>(std::move(data)); })
        .property("size", &S::size)
        .method("seek", [](S& s, int64_t offset, int origin) { s.seek(offset, toOrigin(origin)); })
        .method("append", [](S& s, const S& other) { s.append(other); })
        .method("reset", &S::reset)
        .method("dispose", &S::dispose)
        .method("checkReadLength", [](S& s, int32_t len, std::string name) { s.checkReadLength(len, name); })
        .method("getReadPoint", &S::getReadPoint)
        .method("getReadIndex", &S::getReadIndex)
        .method("getLength", &S::getLength)
        .method("getPosition", &S::getPosition)
        .method("getBytesLeft", &S::getBytesLeft)
        .method("getByteArray", [](S& s) -> lua::Bytes { return s.getByteArray(); })
        .method("writeSize", &S::writeSize)
        .method("readSize", &S::readSize)
        .method("writeByte", &S::writeByte)
        .method("writeBool", &S::writeBool)
        .method("writeShort", &S::writeShort)
        .method("writeInt", &S::writeInt)
        .method("writeLong", &S::writeLong)
        .method("writeFloat", &S::writeFloat)
        .method("writeDouble", &S::writeDouble)
        .method("writeString", [](S& s, std::string_view v) { s.writeString(v); })
        .method("writeDate", [](S& s, double seconds) { s.writeDate(toDate(seconds)); })
        .method("writeException", [](S& s, const CException& ex) { s.writeException(ex); })
        .method("writeBytes", [](S& s, lua::Bytes b) { s.writeBytes(b); })
        .method("writeByteSeq", [](S& s, lua::Bytes b) { s.writeByteSeq(b); })
        .method("writeBoolSeq", [](S& s, std::vector<bool> v) { s.writeBoolSeq(v); })
        .method("writeShortSeq", [](S& s, std::vector<int16_t> v) { s.writeShortSeq(v); })
        // Lua numbers cannot tell an int[] from a long[]: the script form writes 32-bit elements.
        .method("writeIntSeq", [](S& s, std::vector<int32_t> v) { s.writeIntSeq(std::span<const int32_t>(v)); })
        .method("writeStringSeq", [](S& s, std::vector<std::string> v) { s.writeStringSeq(v); })
        .method("writeFloatSeq", [](S& s, std::vector<float> v) { s.writeFloatSeq(v); })
        .method("writeDoubleSeq", [](S& s, std::vector<double> v) { s.writeDoubleSeq(v); })
        .method("writeDateSeq",
                [](S& s, std::vector<double> v) {
                    // Each element goes through toDate, so the limits of a single date hold for a
                    // sequence too: {0, 3000000000} is written as 0 and 2147483647. One bad
                    // element is clamped and does not fail the call.
                    std::vector<Date> dates;
                    dates.reserve(v.size());
                    for (double d : v) dates.push_back(toDate(d));
                    s.writeDateSeq(dates);
                })
        .method("readByte", &S::readByte)
        .method("readBool", &S::readBool)
        .method("readShort", &S::readShort)
        .method("readInt", &S::readInt)
        .method("readLong", &S::readLong)
        .method("readFloat", &S::readFloat)
        .method("readDouble", &S::readDouble)
        .method("readString", &S::readString)
        .method("readDate", [](S& s) { return fromDate(s.readDate()); })
        .method("readException", &S::readException)
        .method("readBytes", [](S& s, int32_t size) -> lua::Bytes { return s.readBytes(size); })
        .method("readByteSeq", [](S& s) -> lua::Bytes { return s.readByteSeq(); })
        .method("readBoolSeq", &S::readBoolSeq)
        .method("readShortSeq", &S::readShortSeq)
        .method("readIntSeq", &S::readIntSeq)
        .method("readLongSeq", &S::readLongSeq)
        .method("readStringSeq", &S::readStringSeq)
        .method("readFloatSeq", &S::readFloatSeq)
        .method("readDoubleSeq", &S::readDoubleSeq)
        .method("readDateSeq",
                [](S& s) {
                    // An empty sequence gives an empty list, not nil, so scripts can loop over the
                    // result without a test.
                    std::vector<double> out;
                    for (Date d : s.readDateSeq()) out.push_back(fromDate(d));
                    return out;
                })
        .method("startSeq", &S::startSeq)
        .method("checkSeq", [](S& s) { s.checkSeq(); })
        .method("checkSeq", [](S& s, int32_t bytesLeft) { s.checkSeq(bytesLeft); })
        .method("checkFixedSeq", &S::checkFixedSeq)
        .method("endElement", &S::endElement)
        .method("endSeq", &S::endSeq)
        .method("readBitFlag", &S::readBitFlag)
        .method("setUseBitMark", &S::setUseBitMark);

}

// CException is registered unconditionally. The other records are registered only if no earlier
// registration has claimed the type, which makes the result depend on what ran before this call.
void registerRecords(lua::State& state) {
    lua::module(state, "CEngine.Framework.Util")
        .cls<CException>("CException")
        .ctor<>()
        .ctor<std::string, int32_t>()
        .field("Method", &CException::Method)
        .field("Code", &CException::Code);
    auto rmi = lua::module(state, "CEngine.Engine.Rmi");
    // If the type is already registered, the whole block is skipped and nothing is merged: scripts
    // then see the members which that earlier registration exposed. A field added here is
    // therefore missing for them unless it is added there as well. The same holds for the three
    // guarded blocks below.
    if (!lua::isRegistered<SRMICall>(state)) {
        rmi.cls<SRMICall>("SRMICall")
            .ctor<>()
            .field("messageId", &SRMICall::messageId)
            .field("callSynchType", &SRMICall::callSynchType)
            .field("rmiIdentity", &SRMICall::rmiIdentity);
    }
    if (!lua::isRegistered<SRMIReturn>(state)) {
        rmi.cls<SRMIReturn>("SRMIReturn")
            .ctor<>()
            .field("messageId", &SRMIReturn::messageId)
            .field("dispatchStatus", &SRMIReturn::dispatchStatus);
    }
    if (!lua::isRegistered<Context>(state)) {
        // The session and connection of a context are not reachable from scripts.
        rmi.cls<Context>("Context")
            .ctor<>()
            .field("_dispatchStatus", &Context::_dispatchStatus)
            .field("_messageId", &Context::_messageId)
            .field("_messageType", &Context::_messageType)
            .field("_timeOut", &Context::_timeOut);
    }
    // `command` sits inside the nested `messageHead`, so it needs a getter and setter pair where a
    // plain member could be bound as a field. The type also lives in another script module than
    // the records above, hence the separate module call.
    if (!lua::isRegistered<MessageBlock>(state)) {
        lua::module(state, "CEngine.Framework.MQ")
            .cls<MessageBlock>("MessageBlock")
            .ctor<>()
            .property(
                "command", [](MessageBlock& b) { return b.messageHead.command; },
                [](MessageBlock& b, int32_t command) { b.messageHead.command = command; });
    }
}

// Objects are created with make_shared because the Outgoing calls below take the reply object as a
// shared pointer, which lets C++ hold it after the script has let go. Writing `usedTime` drops
// fractions of a millisecond: 12.7 is stored as 12 ms.
void registerRmi(lua::State& state) {
    auto rmi = lua::module(state, "CEngine.Engine.Rmi");
    rmi.cls<RMIObject>("RMIObject")
        .ctorWith([] { return std::make_shared<RMIObject>(); })
        .method("__dispatch", &RMIObject::__dispatch)
        .method("__response", &RMIObject::__response)
        .method("cdeException", &RMIObject::cdeException)
        .property(
            "usedTime", [](RMIObject& o) { return static_cast<double>(o.usedTime.count()); },
            [](RMIObject& o, double ms) { o.usedTime = std::chrono::milliseconds(static_cast<int64_t>(ms)); })
        .field("rmiIdentity", &RMIObject::rmiIdentity);

    rmi.cls<Outgoing>("Outgoing")
        .ctor<>()
        .staticMethod("invokeAsync",
                      [](Context& context, SRMICall& call, SerializeStream& os, std::shared_ptr<RMIObject> backObject) {
                          Outgoing::invokeAsync(context, call, os, backObject);
                      })
        .staticMethod("invokeAsyncBack",
                      [](Context& context, SRMICall& call, SerializeStream& os, std::shared_ptr<RMIObject> backObject) {
                          // This comes before the context test, so a call without a reply object
                          // ends silently: nothing is sent and no exception is queued.
                          if (!backObject) return;  // this path needs a reply object
                          if (scriptContextUsable(context, backObject))
                              Outgoing::invokeAsyncBack(context, call, os, backObject);
                      })
        .staticMethod("invokeAsyncNoBack",
                      [](Context& context, SRMICall& call, SerializeStream& os) {
                          // Passing nullptr means an unusable context drops the call without
                          // notice, since this form has no reply object that could receive the
                          // exception.
                          if (scriptContextUsable(context, nullptr)) Outgoing::invokeAsyncNoBack(context, call, os);
                      })
        .staticMethod("dispatch", [](Context& context, SRMIReturn& ret, SerializeStream& outBuffer) {
            return Outgoing::dispatch(context, ret, outBuffer);
        });
}

// Registers the classes scripts use for networking. It relies on SerializeStream and RMIObject
// being registered already, as LuaStream and LuaRMIObject name them as bases.
void registerBridge(lua::State& state) {
    auto mod = lua::module(state, "TamloFramework.RMI");

    mod.cls<LuaSessionEvent>("LuaSessionEvent")
        .constant("EventTypeOnConnect", LuaSessionEvent::EventTypeOnConnect)
        .constant("EventTypeOnClose", LuaSessionEvent::EventTypeOnClose)
        .constant("EventTypeOnConnectError", LuaSessionEvent::EventTypeOnConnectError);

    // A record crosses as an opaque value: scripts only test it against nil.
    mod.cls<RMISession>("RMISession");

    mod.cls<LuaSessionManager>("LuaSessionManager")
        // C++ owns the instance; scripts watch it: a value kept across destroyLuaSession reads as gone.
        .staticMethod("sharedLuaSession",
                      [] { return std::weak_ptr<LuaSessionManager>(LuaSessionManager::sharedLuaSession()); })
        .method("createSession", &LuaSessionManager::createSession)
        .method("getSession",
                [](LuaSessionManager& m, int32_t type) { return m.getSession(type); })
        .method("removeSession", &LuaSessionManager::removeSession)
        .method("abandon", &LuaSessionManager::abandon)
        .staticMethod("destroyLuaSession", &LuaSessionManager::destroyLuaSession)
        .method("getSendSize", &LuaSessionManager::getSendSize)
        .method("getRecvSize", &LuaSessionManager::getRecvSize)
        .field("_isOnRestart", &LuaSessionManager::_isOnRestart)
        .staticProperty(
            "_luaSessionMamager", [] { return std::weak_ptr<LuaSessionManager>(LuaSessionManager::_luaSessionMamager); },
            [](std::shared_ptr<LuaSessionManager> m) { LuaSessionManager::_luaSessionMamager = std::move(m); });

    // Names registered again here, such as `writeInt`, bind the LuaStream versions in place of the
    // SerializeStream ones. Names not repeated, such as `seek` or `append`, are reached through
    // the base. `sharedStream` without an argument means false, so it does not ask for a reset.
    // `_readSerializeStream` passes through ReadSideValue in both directions, which keeps a stream
    // owned by Lua alive while it is the read side.
    mod.cls<LuaStream>("LuaStream")
        .base<SerializeStream>()
        .ctorWith([] { return std::make_shared<LuaStream>(); })
        .staticMethod("sharedStream", [](bool isReset) { return LuaStream::sharedStream(isReset); })
        .staticMethod("sharedStream", [] { return LuaStream::sharedStream(false); })
        .staticProperty(
            "_sharedStream", [] { return LuaStream::_sharedStream; },
            [](std::shared_ptr<LuaStream> s) { LuaStream::_sharedStream = std::move(s); })
        .property(
            "_readSerializeStream", [](LuaStream& s) { return ReadSideValue{s.readStream()}; },
            [](LuaStream& s, ReadSideValue v) { s.setReadStream(std::move(v.side)); })
        .method("writeSize", &LuaStream::writeSize)
        .method("writeByte", &LuaStream::writeByte)
        .method("writeBool", &LuaStream::writeBool)
        .method("writeShort", &LuaStream::writeShort)
        .method("writeInt", &LuaStream::writeInt)
        .method("writeLong64", &LuaStream::writeLong64)
        .method("writeFloat", &LuaStream::writeFloat)
        .method("writeDouble", &LuaStream::writeDouble)
        .method("writeString", &LuaStream::writeString)
        .method("writeDate", &LuaStream::writeDate)
        .method("writeException", &LuaStream::writeException)
        .method("readSize", &LuaStream::readSize)
        .method("readByte", &LuaStream::readByte)
        .method("readBool", &LuaStream::readBool)
        .method("readShort", &LuaStream::readShort)
        .method("readInt", &LuaStream::readInt)
        .method("readLong64", &LuaStream::readLong64)
        .method("readFloat", &LuaStream::readFloat)
        .method("readDouble", &LuaStream::readDouble)
        .method("readString", &LuaStream::readString)
        .method("readDate", &LuaStream::readDate)
        .method("readException", &LuaStream::readException)
        .method("setUseBitMark", &LuaStream::setUseBitMark);

    // `sharedLuaOutgoing` goes through the C++ accessor, while `_shared` reads and replaces the
    // static pointer itself. Instances are made with make_shared so that a script can store one
    // there.
    mod.cls<LuaOutgoing>("LuaOutgoing")
        .ctorWith([] { return std::make_shared<LuaOutgoing>(); })
        .staticMethod("sharedLuaOutgoing", [] { return LuaOutgoing::sharedLuaOutgoing(); })
        .method("prepareInvoke", &LuaOutgoing::prepareInvoke)
        .method("invokeAsyncInAMIF", &LuaOutgoing::invokeAsyncInAMIF)
        .staticProperty(
            "_shared", [] { return LuaOutgoing::_shared; },
            [](std::shared_ptr<LuaOutgoing> o) { LuaOutgoing::_shared = std::move(o); });

    // Being a shared object derived from RMIObject, an instance can serve as the `backObject` of
    // the Outgoing calls. `cdeException` and `__response` are bound to the derived versions;
    // `__dispatch`, `usedTime` and `rmiIdentity` come from the base.
    mod.cls<LuaRMIObject>("LuaRMIObject")
        .base<RMIObject>()
        .ctorWith([] { return std::make_shared<LuaRMIObject>(); })
        .method("registerCallBackObjectHandler", &LuaRMIObject::registerCallBackObjectHandler)
        .method("registerCallBackExceptionHandler", &LuaRMIObject::registerCallBackExceptionHandler)
        .method("cdeException", &LuaRMIObject::cdeException)
        .method("__response", &LuaRMIObject::__response);

    // `registerHandler` and `clearHandler` are static, so scripts call them on the class without
    // an instance, whereas `onMessage` and `type` need one. `type` is registered without a setter.
    mod.cls<LuaMessageHandler>("LuaMessageHandler")
        .ctorWith([] { return std::make_shared<LuaMessageHandler>(); })
        .staticMethod("registerHandler", &LuaMessageHandler::registerHandler)
        .staticMethod("clearHandler", &LuaMessageHandler::clearHandler)
        .method("onMessage", &LuaMessageHandler::onMessage)
        .property("type", &LuaMessageHandler::type);
}

}  // namespace

void registerNetScriptApi(lua::State& state) {
    // The order of the stream classes is decided here only: SerializeStream first, then LuaStream
    // derived from it (with the calls that take either). A base declared before its registration
    // would still be linked, but registering it first keeps each class complete as it appears.
    registerSerializeStream(state);
    // The records come before the RMI classes because the Outgoing methods take Context, SRMICall
    // and SRMIReturn as arguments.
    registerRecords(state);
    registerRmi(state);
    // Runs last because it derives from classes of two earlier steps: LuaStream from
    // SerializeStream and LuaRMIObject from RMIObject.
    registerBridge(state);
}

}  // namespace TamloFramework::RMI
