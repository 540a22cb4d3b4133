// Call packets, the two send paths, reply time-outs and reply delivery.
#include "framework/net/rmi/outgoing.h"

#include "framework/net/rmi/communicator.h"
#include "framework/net/rmi/connection.h"
#include "framework/net/rmi/network_queues.h"
#include "framework/net/rmi/session.h"
#include "platform/engine/log/log.h"

namespace CEngine::Engine::Rmi {

namespace {
std::shared_ptr<IPrepareCommandHandler> hookOf(const std::shared_ptr<Session>& session) {
    if (!session) return nullptr;
    auto comm = session->communicator();
    return comm ? comm->prepareCommandHandler() : nullptr;
}
}  // namespace

CException statusException(ERMIDispatchStatus status) {
    switch (status) {
        case ERMIDispatchStatus::DispatchTimeOut:
            return CException("DispatchTimeOut", CException::ExceptionCodeTimeOut);
        case ERMIDispatchStatus::DispatchObjectNotExist:
            return CException("DispatchObjectNotExist", CException::ExceptionCodeObjectNotExist);
        case ERMIDispatchStatus::DispatchOperationNotExist:
            return CException("DispatchOperationNotExist", CException::ExceptionCodeOperationNotExist);
        default:
            return CException("DispatchStatus " + std::to_string(static_cast<int>(status)), CException::ExceptionCodeRMI);
    }
}

void RMIBindObject::initTimer(int32_t timeOut) {
    if (timeOut < 0) return;
    // The timer holds the call until it fires or is stopped, so that a call whose session was
    // abandoned still reports its time-out.
    _timer.start(std::chrono::milliseconds(timeOut), false, [self = shared_from_this()] { self->onTimeOut(); });
}

void RMIBindObject::resetTimer() { _timer.stop(); }

void RMIBindObject::fireTimeOutForTest() { onTimeOut(); }

void RMIBindObject::onTimeOut() {
    if (!claim()) return;
    auto s = session.lock();
    if (s) s->removeBackObjectIf(messageId, this);
    outGoingStatus = EOutGoingTimeOut;
    if (!rmiObject) return;
    CException ex("Exception", CException::ExceptionCodeBase);
    if (auto hook = hookOf(s)) hook->prepareBackException(*this, ex);
    NetworkQueues::AddExceptionEvent(rmiObject, ex);
}

void RMIBindObject::__back(Context& context, SerializeStream& stream) {
    outGoingStatus = EOutGoingComplate;
    if (!rmiObject) return;
    auto hook = hookOf(context._session);
    switch (context._dispatchStatus) {
        case ERMIDispatchStatus::DispatchException: {
            CException ex;
            try {
                ex = stream.readException();
            } catch (const CException& bad) {
                ex = bad;  // a cut-off exception record still ends the call with an error
            }
            if (hook) hook->prepareBackException(*this, ex);
            rmiObject->cdeException(ex);
            break;
        }
        case ERMIDispatchStatus::DispatchOK:
            if (hook) hook->prepareBackCommand(*this);
            rmiObject->__response(stream);
            break;
        case ERMIDispatchStatus::DispatchAsync:
            break;  // the server took the call for later: nothing failed
        default: {
            // The server did not run the call: the caller hears why instead of waiting for ever.
            CException ex = statusException(context._dispatchStatus);
            if (hook) hook->prepareBackException(*this, ex);
            rmiObject->cdeException(ex);
            break;
        }
    }
}

void RMIBindObject::__response(ERMIDispatchStatus dispatchStatus, SerializeStream& outSteam) {
    if (messageId == 0) return;
    Context context;
    context._session = session.lock();
    if (context._session) context._connection = context._session->connection();
    SRMIReturn ret{messageId, dispatchStatus};
    Outgoing::dispatch(context, ret, outSteam);
}

Context RMIProxyObject::makeContext(const std::shared_ptr<Session>& session) const {
    Context c;
    c._session = session;
    if (session) c._connection = session->connection();
    c._timeOut = _timeOut;
    return c;
}

SRMICall RMIProxyObject::makeCall(int16_t rmiIdentity) const {
    SRMICall call;
    call.rmiIdentity = rmiIdentity;
    return call;
}

void IKeepActiveProxy::keepActive_async(const std::shared_ptr<RMIObject>& cb) {
    Context context;  // a fresh context: 6000 ms
    context._session = getSession();
    if (context._session) context._connection = context._session->connection();
    SRMICall call = makeCall(Identity);
    SerializeStream none;
    Outgoing::invokeAsync(context, call, none, cb);
}

std::vector<uint8_t> Outgoing::callPacket(const SRMICall& call, std::span<const uint8_t> args, bool withReply) {
    SerializeStream s;
    ENumFun::__write(s, ERMIMessageType::MessageTypeCall);
    call.__write(s);
    if (withReply)
        s.writeBytes(args);
    else
        s.writeByteSeq(args);
    return s.getByteArray();
}

void Outgoing::invokeAsync(Context& context, SRMICall& call, const SerializeStream& outStream,
                           const std::shared_ptr<RMIObject>& backObject) {
    auto comm = context._session ? context._session->communicator() : nullptr;
    if (!comm || (context._connection && context._connection->isConnectClose())) {
        if (backObject)
            NetworkQueues::AddExceptionEvent(backObject, CException("ExceptionCodeNotInstantiation",
                                                                    CException::ExceptionCodeNotInstantiation));
        return;
    }
    if (auto hook = comm->prepareCommandHandler(); hook && !hook->prepareCommand(call, context, backObject)) return;
    if (backObject)
        invokeAsyncBack(context, call, outStream, backObject);
    else
        invokeAsyncNoBack(context, call, outStream);
}

void Outgoing::invokeAsyncBack(Context& context, SRMICall& call, const SerializeStream& os,
                               const std::shared_ptr<RMIObject>& backObject) {
    auto session = context._session;
    auto bind = std::make_shared<RMIBindObject>();
    backObject->rmiIdentity = call.rmiIdentity;
    // Everything the time-out needs is in place before the timer starts.
    bind->rmiObject = backObject;
    bind->session = session;
    bind->outGoingStatus = RMIBindObject::EOutGoingWaitToSend;
    int32_t id = session->addBackObject(bind, context._timeOut);  // also sets the bind object's id
    call.callSynchType = ERMICallModel::CallModelAsync;
    call.messageId = id;
    // Claimed here, so that a later send failure cannot answer the call a second time.
    if (id <= 0 && bind->claim())
        NetworkQueues::AddExceptionEvent(backObject, CException("Outgoing::context._session.addBackObject exception",
                                                                CException::ExceptionCodeBase));
    bind->rmiCall = call;
    bind->buffer = callPacket(call, os.bytes(), true);

    auto connection = context._connection ? context._connection : session->connection();
    if (!connection) {
        auto comm = session->communicator();
        // Appended before the attempt starts, so that an attempt failing at once still finds it.
        session->addMessage(bind);
        if (comm && !comm->connecting && !comm->connect()) {
            session->removeMessage(bind.get());  // not sent; ends by its time-out
            return;
        }
        // The attempt may have ended between the check and the append: then nobody else takes it.
        if (auto opened = session->connection(); opened && opened->isOpen()) {
            std::vector<std::shared_ptr<RMIBindObject>> waiting;
            session->peekMessage(waiting);
            for (auto& e : waiting)
                if (e->outGoingStatus == RMIBindObject::EOutGoingWaitToSend) opened->send(e->buffer);
        } else if (comm && !comm->connecting && session->isWaiting(bind.get())) {
            comm->connect();  // the attempt failed before this call was appended
        }
        return;
    }
    if (connection->send(bind->buffer) == -1) {
        session->removeBackObjectIf(id, bind.get());
        bind->resetTimer();
        bind->outGoingStatus = RMIBindObject::EOutGoingSendError;
        if (bind->claim())
            NetworkQueues::AddExceptionEvent(backObject, CException("Outgoing::context._connection.send exception",
                                                                    CException::ExceptionCodeConnectionWrite));
    }
}

void Outgoing::invokeAsyncNoBack(Context& context, SRMICall& call, const SerializeStream& os) {
    auto session = context._session;
    auto bind = std::make_shared<RMIBindObject>();
    bind->session = session;
    call.messageId = 0;
    call.callSynchType = ERMICallModel::CallModelAsync;
    bind->rmiCall = call;
    auto packet = callPacket(call, os.bytes(), false);
    auto connection = context._connection ? context._connection : session->connection();
    if (connection) {
        connection->send(packet);
        return;
    }
    auto comm = session->communicator();
    if (!comm || comm->connecting) return;  // while an attempt is already under way the call is dropped
    // Appended before the attempt starts, so that an attempt failing at once still finds it.
    bind->buffer = std::move(packet);
    session->addMessage(bind);
    if (!comm->connect()) {
        session->removeMessage(bind.get());
        return;
    }
    // The attempt may have opened before the append was seen: then nobody else sends it.
    if (auto opened = session->connection(); opened && opened->isOpen()) {
        std::vector<std::shared_ptr<RMIBindObject>> waiting;
        session->peekMessage(waiting);
        for (auto& e : waiting)
            if (e->outGoingStatus == RMIBindObject::EOutGoingWaitToSend) opened->send(e->buffer);
    }
}

bool Outgoing::dispatch(Context& context, SRMIReturn& ret, const SerializeStream& outBuffer) {
    if (!context._connection) return false;
    SerializeStream s;
    ENumFun::__write(s, ERMIMessageType::MessageTypeCallRet);
    ret.__write(s);
    s.append(outBuffer);
    return context._connection->send(s.bytes()) == 0;
}

void Outgoing::handleReturn(const std::shared_ptr<RMIConnection>& connection, SerializeStream& stream) {
    SRMIReturn ret;
    ret.__read(stream);
    auto session = connection ? connection->session() : nullptr;
    if (!session) return;
    auto bind = session->findRemoveBackObject(ret.messageId);
    if (!bind || !bind->claim()) return;  // late reply after a time-out, or an unknown id
    Context context;
    context._connection = connection;
    context._session = session;
    context._dispatchStatus = ret.dispatchStatus;
    context._messageId = ret.messageId;
    bind->__back(context, stream);
}

}  // namespace CEngine::Engine::Rmi
