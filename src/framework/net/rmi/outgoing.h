// Remote calls: call contexts, reply objects, calls in flight with their time-outs, and the send paths.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "framework/net/rmi/rmi_types.h"
#include "platform/io/network.h"

namespace CEngine::Engine::Rmi {

class RMIConnection;
class Session;

// The failure a reply reports when the server did not run the call (a status other than OK,
// exception or async).
CException statusException(ERMIDispatchStatus status);

struct Context {
    std::shared_ptr<RMIConnection> _connection;
    std::shared_ptr<Session> _session;
    ERMIDispatchStatus _dispatchStatus = ERMIDispatchStatus::DispatchOK;
    int32_t _messageId = 0;
    ERMIMessageType _messageType = ERMIMessageType::MessageTypeCall;
    int32_t _timeOut = 6000;
};

// Base of every object that receives a reply.
class RMIObject {
public:
    virtual ~RMIObject() = default;
    virtual bool __dispatch(Context&, SRMICall&, SerializeStream&, SerializeStream&) { return false; }
    virtual void __response(SerializeStream&) {}
    virtual void cdeException(const CException&) {}

    std::chrono::milliseconds usedTime{0};
    int16_t rmiIdentity = 0;
};

// One call in flight.
class RMIBindObject : public std::enable_shared_from_this<RMIBindObject> {
public:
    enum EOutGoingStatus : int32_t {
        EOutGoingWaitToSend = 0,
        EOutGoingSendError = 1,
        EOutGoingTimeOut = 2,
        EOutGoingComplate = 3,
    };

    RMIBindObject() = default;
    virtual ~RMIBindObject() = default;

    // A negative time-out starts no timer.
    void initTimer(int32_t timeOut);
    void resetTimer();
    virtual void __back(Context& context, SerializeStream& stream);
    virtual void __exception(const CException&) {}
    void __response(ERMIDispatchStatus dispatchStatus, SerializeStream& outSteam);

    // The first of reply, time-out, send failure and close to claim the call answers it; every
    // later one finds it claimed and does nothing.
    bool claim() { return !_answered.exchange(true); }
    // Runs the time-out now, as a timer already due when the call was answered would.
    void fireTimeOutForTest();
    bool answered() const { return _answered; }

    std::chrono::system_clock::time_point createTime = std::chrono::system_clock::now();
    ERMICallModel callModel = ERMICallModel::CallModelAsync;
    std::atomic<int32_t> outGoingStatus{EOutGoingWaitToSend};
    int32_t messageId = 0;
    SRMICall rmiCall;
    std::shared_ptr<RMIObject> rmiObject;
    std::vector<uint8_t> buffer;  // the complete call packet
    std::weak_ptr<Session> session;

private:
    void onTimeOut();

    io::BackgroundTimer _timer;
    std::atomic<bool> _answered{false};
};

class IPrepareCommandHandler {
public:
    virtual ~IPrepareCommandHandler() = default;
    virtual bool prepareCommand(SRMICall& call, Context& context, const std::shared_ptr<RMIObject>& backObject) = 0;
    virtual void prepareBackCommand(RMIBindObject& backObject) = 0;
    virtual void prepareBackException(RMIBindObject& backObject, const CException& ex) = 0;
};

class RMIProxyObject {
public:
    virtual ~RMIProxyObject() = default;
    void bindSession(const std::shared_ptr<Session>& session) { _session = session; }
    std::shared_ptr<Session> getSession() const { return _session.lock(); }
    Context makeContext(const std::shared_ptr<Session>& session) const;
    SRMICall makeCall(int16_t rmiIdentity) const;

    int32_t _timeOut = RMIConfig::DefultTimeOut;

protected:
    std::weak_ptr<Session> _session;
};

// Reply object of keep-alive calls.
class AMI_IKeepActive_keepActive : public RMIObject {
public:
    virtual void cdeResponse() {}
    void cdeException(const CException&) override {}
    void __response(SerializeStream&) override {}
};

class IKeepActiveProxy : public RMIProxyObject {
public:
    static constexpr int16_t Identity = 1;
    void keepActive_async(const std::shared_ptr<RMIObject>& cb);
};

// Server-side stub of the keep-alive operation.
class IKeepActive : public RMIObject {
public:
    virtual void keepActive() {}
    virtual void keepActive_async(const std::shared_ptr<RMIObject>&) {}
};

class Outgoing {
public:
    static void invokeAsync(Context& context, SRMICall& call, const SerializeStream& outStream,
                            const std::shared_ptr<RMIObject>& backObject);
    static void invokeAsyncBack(Context& context, SRMICall& call, const SerializeStream& os,
                                const std::shared_ptr<RMIObject>& backObject);
    static void invokeAsyncNoBack(Context& context, SRMICall& call, const SerializeStream& os);
    static bool dispatch(Context& context, SRMIReturn& ret, const SerializeStream& outBuffer);

    // The call packets as they travel.
    static std::vector<uint8_t> callPacket(const SRMICall& call, std::span<const uint8_t> args, bool withReply);

    // Reply handling on the main thread: `stream` is positioned after the type byte.
    static void handleReturn(const std::shared_ptr<RMIConnection>& connection, SerializeStream& stream);
};

}  // namespace CEngine::Engine::Rmi
