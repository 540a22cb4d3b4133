// Script calls and the delivery of their replies and failures.
#include "framework/net/lua_outgoing.h"

#include "framework/net/lua_session_manager.h"
#include "framework/net/lua_stream.h"
#include "framework/net/rmi/network_queues.h"
#include "framework/net/rmi/rmi_types.h"
#include "framework/net/rmi/session.h"
#include "platform/engine/log/log.h"
#include "platform/lua/stack.h"

namespace TamloFramework::RMI {

// The stream is replaced even when the handler is not valid, so an unhandled reply still discards
// whatever the shared stream held.
void deliverToScript(const SerializeStream& stream, const ScriptFunction& handler) {
    auto shared = LuaStream::sharedStream(true);
    shared->setReadRemainder(stream);
    if (handler.get().valid()) handler.get()();
}

void deliverExceptionToScript(const CException& ex, int16_t rmiIdentity, const ScriptFunction& handler) {
    if (ex.Code == CException::ExceptionCodeBase)
        engine::Log::warning("identity +++++++++++++++ " + std::to_string(rmiIdentity));
    // The failure travels entirely in the two arguments, code first and then text. The shared
    // stream is left alone, so arguments being written for another call survive.
    if (handler.get().valid()) handler.get()(ex.Code, ex.Method);
}

void LuaRMIFunction::registerCallBackFunctionHandler(lua::Function responseHandler, lua::Function exceptionHandler) {
    _callBackResponseHandler = ScriptFunction(std::move(responseHandler));
    _callBackExceptionHandler = ScriptFunction(std::move(exceptionHandler));
}

void LuaRMIFunction::__response(SerializeStream& stream) { deliverToScript(stream, _callBackResponseHandler); }

void LuaRMIFunction::cdeException(const CException& ex) {
    deliverExceptionToScript(ex, rmiIdentity, _callBackExceptionHandler);
}

void LuaRMIObject::registerCallBackObjectHandler(lua::Function handler) { _callBackHandler = ScriptFunction(std::move(handler)); }

void LuaRMIObject::registerCallBackExceptionHandler(lua::Function handler) {
    _cdeExceptionHandler = ScriptFunction(std::move(handler));
}

void LuaRMIObject::__response(SerializeStream& stream) { deliverToScript(stream, _callBackHandler); }

void LuaRMIObject::cdeException(const CException& ex) { deliverExceptionToScript(ex, rmiIdentity, _cdeExceptionHandler); }

// All script calls go through this one builder, so each prepareInvoke needs its own
// invokeAsyncInAMIF before the next; a second prepare overwrites the first call.
std::shared_ptr<LuaOutgoing> LuaOutgoing::sharedLuaOutgoing() {
    if (!_shared) _shared = std::make_shared<LuaOutgoing>();
    return _shared;
}

// This does not reset the shared stream, so the bytes it holds when invokeAsyncInAMIF runs become
// the arguments, whether they were written before or after this step.
void LuaOutgoing::prepareInvoke(lua::Function responseHandler, lua::Function exceptionHandler, int32_t sessionType,
                                int32_t rmiIdentity) {
    // Dropped first, so that a call without handlers cannot pass its reply to the handlers of an
    // earlier call.
    _backObject.reset();
    _sessionType = sessionType;
    // Only the low 16 bits are kept: 70000 becomes 4464. The reply object copies the narrowed
    // value, so both sides agree on the identity.
    _call.rmiIdentity = static_cast<int16_t>(rmiIdentity);
    // The reply object exists even without a record, so that the call can be answered.
    if (responseHandler.valid() || exceptionHandler.valid()) {
        _backObject = std::make_shared<LuaRMIFunction>();
        _backObject->rmiIdentity = _call.rmiIdentity;
        _backObject->registerCallBackFunctionHandler(std::move(responseHandler), std::move(exceptionHandler));
    }
    _session = LuaSessionManager::sharedLuaSession()->getSession(sessionType);
    // The context keeps its old contents on this path; the null _session is what stops
    // invokeAsyncInAMIF from using them.
    if (!_session) return;
    _context._session = _session->session();
    _context._connection = _context._session ? _context._session->connection() : nullptr;
    _context._timeOut = CEngine::Engine::Rmi::RMIConfig::ScriptCallTimeOut;
}

void LuaOutgoing::invokeAsyncInAMIF() {
    // Both are tested because a record can exist while its session is still null.
    if (_session && _context._session) {
        // Passing false keeps the arguments already written; true would swap in an empty stream
        // just before sending.
        CEngine::Engine::Rmi::Outgoing::invokeAsync(_context, _call, *LuaStream::sharedStream(false), _backObject);
    } else {
        engine::Log::warning("script call " + std::to_string(_call.rmiIdentity) + " on session type " +
                             std::to_string(_sessionType) + ": no session (createSession first)");
        // The failure is queued instead of delivered here, so the script's exception handler does
        // not run inside its own call. With no handlers there is no reply object, and the warning
        // above is the only trace.
        if (_backObject)
            CEngine::Engine::Rmi::NetworkQueues::AddExceptionEvent(
                _backObject, CException("ExceptionCodeNotInstantiation", CException::ExceptionCodeNotInstantiation));
    }
    // The shared builder lets go of the session, the connection and the handlers, so it does not
    // keep them alive between calls. A second invoke without a new prepareInvoke then takes the
    // no-session branch.
    _backObject.reset();
    _session.reset();
    _call.messageId = 0;
    _call.rmiIdentity = 0;
    _context._session.reset();
    _context._connection.reset();
}

}  // namespace TamloFramework::RMI
