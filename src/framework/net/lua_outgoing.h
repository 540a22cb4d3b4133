// Script calls: the shared call builder and the reply objects that call the script handlers back.
#pragma once

#include <cstdint>
#include <memory>

#include "framework/net/rmi/outgoing.h"
#include "framework/net/script_refs.h"

namespace TamloFramework::RMI {

using CEngine::Engine::Rmi::Context;
using CEngine::Engine::Rmi::RMIObject;
using CEngine::Engine::Rmi::SRMICall;
using CEngine::Framework::Serialize::SerializeStream;
using CEngine::Framework::Util::CException;

class RMISession;

// Hands a reply to the script: the shared stream is pointed at the reply, then the handler runs.
void deliverToScript(const SerializeStream& stream, const ScriptFunction& handler);
// exceptionHandler(code, text); a time-out (10002) also logs the call's identity.
void deliverExceptionToScript(const CException& ex, int16_t rmiIdentity, const ScriptFunction& handler);

class LuaRMIFunction : public RMIObject {
public:
    void registerCallBackFunctionHandler(lua::Function responseHandler, lua::Function exceptionHandler);
    void __response(SerializeStream& stream) override;
    void cdeException(const CException& ex) override;

private:
    ScriptFunction _callBackResponseHandler;
    ScriptFunction _callBackExceptionHandler;
};

class LuaRMIObject : public RMIObject {
public:
    void registerCallBackObjectHandler(lua::Function handler);
    void registerCallBackExceptionHandler(lua::Function handler);
    void __response(SerializeStream& stream) override;
    void cdeException(const CException& ex) override;

private:
    ScriptFunction _callBackHandler;
    ScriptFunction _cdeExceptionHandler;
};

class LuaOutgoing {
public:
    static std::shared_ptr<LuaOutgoing> sharedLuaOutgoing();
    static inline std::shared_ptr<LuaOutgoing> _shared;

    // Points the call at the record of `sessionType`; without one the call is answered with
    // "ExceptionCodeNotInstantiation" when it is made.
    void prepareInvoke(lua::Function responseHandler, lua::Function exceptionHandler, int32_t sessionType,
                       int32_t rmiIdentity);
    // Sends the shared stream's bytes as the call's arguments, then forgets the call.
    void invokeAsyncInAMIF();

private:
    std::shared_ptr<LuaRMIFunction> _backObject;
    std::shared_ptr<RMISession> _session;
    SRMICall _call;
    Context _context;
    int32_t _sessionType = 0;
};

}  // namespace TamloFramework::RMI
