// The script registrations of the network bridge.
#include "framework/script/api/net_script_api.h"

#include "framework/net/lua_message_handler.h"
#include "framework/net/lua_outgoing.h"
#include "framework/net/lua_session_manager.h"
#include "framework/net/lua_stream.h"
#include "framework/net/rmi/mq.h"
#include "framework/net/rmi/network_queues.h"
#include "framework/net/rmi/session.h"
#include "platform/lua/class_registry.h"

namespace TamloFramework::RMI {
// The read side of a LuaStream as a script value.
struct ReadSideValue {
    LuaStream::ReadSide side;
};
}  // namespace TamloFramework::RMI

namespace lua {
template <>
struct Stack<TamloFramework::RMI::ReadSideValue> {
    using SerializeStream = TamloFramework::RMI::SerializeStream;
    static void push(lua_State* L, const TamloFramework::RMI::ReadSideValue& v) {
        if (v.side.owned)
            Stack<TamloFramework::RMI::Shared<SerializeStream>>::push(L, {v.side.owned});
        else if (v.side.get())
            v.side.keep.push(L);
        else
            lua_pushnil(L);
    }
    static bool is(lua_State* L, int i) { return Stack<SerializeStream*>::is(L, i); }
    // Shared streams are shared; a stream only Lua owns is kept alive through its value.
    static TamloFramework::RMI::ReadSideValue get(lua_State* L, int i) {
        TamloFramework::RMI::ReadSideValue v;
        SerializeStream* p = Stack<SerializeStream*>::get(L, i);
        detail::Box* b = detail::toBox(L, i);
        if (!p || !b) return v;
        std::shared_ptr<void> owner;
        if (b->kind == detail::Ownership::Weak) owner = b->weak.lock();
        if (b->kind == detail::Ownership::Owned) owner = TamloFramework::RMI::detail::findShared(b->ptr);
        if (owner) {
            v.side.owned = std::shared_ptr<SerializeStream>(owner, p);
        } else {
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

template <class T>
bool registered(lua::State& state) {
    return lua::classRegistry(state).find(&lua::detail::classInfo<T>()) != nullptr;
}

// The sending paths as the scripts may call them: a context without a session (every context a
// script builds) fails the call the way a session without communicator does, instead of reaching
// code that needs one.
bool scriptContextUsable(Context& context, const std::shared_ptr<RMIObject>& backObject) {
    if (context._session && context._session->communicator()) return true;
    if (backObject)
        CEngine::Engine::Rmi::NetworkQueues::AddExceptionEvent(
            backObject, CException("ExceptionCodeNotInstantiation", CException::ExceptionCodeNotInstantiation));
    return false;
}

void registerRecords(lua::State& state) {
    lua::module(state, "CEngine.Framework.Util")
        .cls<CException>("CException")
        .ctor<>()
        .ctor<std::string, int32_t>()
        .field("Method", &CException::Method)
        .field("Code", &CException::Code);
    auto rmi = lua::module(state, "CEngine.Engine.Rmi");
    if (!registered<SRMICall>(state)) {
        rmi.cls<SRMICall>("SRMICall")
            .ctor<>()
            .field("messageId", &SRMICall::messageId)
            .field("callSynchType", &SRMICall::callSynchType)
            .field("rmiIdentity", &SRMICall::rmiIdentity);
    }
    if (!registered<SRMIReturn>(state)) {
        rmi.cls<SRMIReturn>("SRMIReturn")
            .ctor<>()
            .field("messageId", &SRMIReturn::messageId)
            .field("dispatchStatus", &SRMIReturn::dispatchStatus);
    }
    if (!registered<Context>(state)) {
        // The session and connection of a context are not reachable from scripts.
        rmi.cls<Context>("Context")
            .ctor<>()
            .field("_dispatchStatus", &Context::_dispatchStatus)
            .field("_messageId", &Context::_messageId)
            .field("_messageType", &Context::_messageType)
            .field("_timeOut", &Context::_timeOut);
    }
    if (!registered<MessageBlock>(state)) {
        lua::module(state, "CEngine.Framework.MQ")
            .cls<MessageBlock>("MessageBlock")
            .ctor<>()
            .property(
                "command", [](MessageBlock& b) { return b.messageHead.command; },
                [](MessageBlock& b, int32_t command) { b.messageHead.command = command; });
    }
}

void registerRmi(lua::State& state) {
    auto rmi = lua::module(state, "CEngine.Engine.Rmi");
    rmi.cls<RMIObject>("RMIObject")
        .ctorWith([] { return Shared<RMIObject>{std::make_shared<RMIObject>()}; })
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
                      [](Context& context, SRMICall& call, SerializeStream& os, Shared<RMIObject> backObject) {
                          Outgoing::invokeAsync(context, call, os, backObject.ptr);
                      })
        .staticMethod("invokeAsyncBack",
                      [](Context& context, SRMICall& call, SerializeStream& os, Shared<RMIObject> backObject) {
                          if (!backObject.ptr) return;  // this path needs a reply object
                          if (scriptContextUsable(context, backObject.ptr))
                              Outgoing::invokeAsyncBack(context, call, os, backObject.ptr);
                      })
        .staticMethod("invokeAsyncNoBack",
                      [](Context& context, SRMICall& call, SerializeStream& os) {
                          if (scriptContextUsable(context, nullptr)) Outgoing::invokeAsyncNoBack(context, call, os);
                      })
        .staticMethod("dispatch", [](Context& context, SRMIReturn& ret, SerializeStream& outBuffer) {
            return Outgoing::dispatch(context, ret, outBuffer);
        });
}

void registerBridge(lua::State& state) {
    auto mod = lua::module(state, "TamloFramework.RMI");

    mod.cls<LuaSessionEvent>("LuaSessionEvent")
        .constant("EventTypeOnConnect", LuaSessionEvent::EventTypeOnConnect)
        .constant("EventTypeOnClose", LuaSessionEvent::EventTypeOnClose)
        .constant("EventTypeOnConnectError", LuaSessionEvent::EventTypeOnConnectError);

    // A record crosses as an opaque value: scripts only test it against nil.
    mod.cls<RMISession>("RMISession");

    mod.cls<LuaSessionManager>("LuaSessionManager")
        // C++ owns the instance: a value kept across destroyLuaSession reads as gone.
        .staticMethod("sharedLuaSession", [] { return LuaSessionManager::sharedLuaSession(); })
        .method("createSession", &LuaSessionManager::createSession)
        .method("getSession",
                [](LuaSessionManager& m, int32_t type) { return Shared<RMISession>{m.getSession(type)}; })
        .method("removeSession", &LuaSessionManager::removeSession)
        .method("abandon", &LuaSessionManager::abandon)
        .staticMethod("destroyLuaSession", &LuaSessionManager::destroyLuaSession)
        .method("getSendSize", &LuaSessionManager::getSendSize)
        .method("getRecvSize", &LuaSessionManager::getRecvSize)
        .field("_isOnRestart", &LuaSessionManager::_isOnRestart)
        .staticProperty(
            "_luaSessionMamager", [] { return LuaSessionManager::_luaSessionMamager; },
            [](Shared<LuaSessionManager> m) { LuaSessionManager::_luaSessionMamager = std::move(m.ptr); });

    auto stream = mod.cls<LuaStream>("LuaStream");
    if (registered<SerializeStream>(state)) {
        stream.base<SerializeStream>();
    } else {
        // Still passes where a SerializeStream is expected; the members are LuaStream's own.
        auto& info = lua::detail::classInfo<LuaStream>();
        info.base = &lua::detail::classInfo<SerializeStream>();
        info.toBase = [](void* p) -> void* { return static_cast<SerializeStream*>(static_cast<LuaStream*>(p)); };
    }
    stream.ctorWith([] { return Shared<LuaStream>{std::make_shared<LuaStream>()}; })
        .staticMethod("sharedStream", [](bool isReset) { return Shared<LuaStream>{LuaStream::sharedStream(isReset)}; })
        .staticMethod("sharedStream", [] { return Shared<LuaStream>{LuaStream::sharedStream(false)}; })
        .staticProperty(
            "_sharedStream", [] { return Shared<LuaStream>{LuaStream::_sharedStream}; },
            [](Shared<LuaStream> s) { LuaStream::_sharedStream = std::move(s.ptr); })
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

    mod.cls<LuaOutgoing>("LuaOutgoing")
        .ctorWith([] { return Shared<LuaOutgoing>{std::make_shared<LuaOutgoing>()}; })
        .staticMethod("sharedLuaOutgoing", [] { return Shared<LuaOutgoing>{LuaOutgoing::sharedLuaOutgoing()}; })
        .method("prepareInvoke", &LuaOutgoing::prepareInvoke)
        .method("invokeAsyncInAMIF", &LuaOutgoing::invokeAsyncInAMIF)
        .staticProperty(
            "_shared", [] { return Shared<LuaOutgoing>{LuaOutgoing::_shared}; },
            [](Shared<LuaOutgoing> o) { LuaOutgoing::_shared = std::move(o.ptr); });

    mod.cls<LuaRMIObject>("LuaRMIObject")
        .base<RMIObject>()
        .ctorWith([] { return Shared<LuaRMIObject>{std::make_shared<LuaRMIObject>()}; })
        .method("registerCallBackObjectHandler", &LuaRMIObject::registerCallBackObjectHandler)
        .method("registerCallBackExceptionHandler", &LuaRMIObject::registerCallBackExceptionHandler)
        .method("cdeException", &LuaRMIObject::cdeException)
        .method("__response", &LuaRMIObject::__response);

    mod.cls<LuaMessageHandler>("LuaMessageHandler")
        .ctorWith([] { return Shared<LuaMessageHandler>{std::make_shared<LuaMessageHandler>()}; })
        .staticMethod("registerHandler", &LuaMessageHandler::registerHandler)
        .staticMethod("clearHandler", &LuaMessageHandler::clearHandler)
        .method("onMessage", &LuaMessageHandler::onMessage)
        .property("type", &LuaMessageHandler::type);
}

}  // namespace

void registerNetScriptApi(lua::State& state) {
    registerRecords(state);
    registerRmi(state);
    registerBridge(state);
}

}  // namespace TamloFramework::RMI
