// Reply objects, event receivers and a frame pump shared by the RMI tests.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/net/rmi/communicator.h"
#include "framework/net/rmi/connection.h"
#include "framework/net/rmi/network_queues.h"
#include "framework/net/rmi/outgoing.h"
#include "framework/net/rmi/session.h"

namespace rmitest {

using namespace CEngine::Engine::Rmi;
using CEngine::Framework::MQ::Rmi::Communicator;
using Bytes = std::vector<uint8_t>;

// Main-thread order of everything delivered, shared by the receivers of one test.
struct Timeline {
    // Has no lock, so the receivers that share it must all be called from the thread that drains
    // the queues.
    std::vector<std::string> entries;
    void add(std::string e) { entries.push_back(std::move(e)); }
};

// Counts its answers where a flag would do for one, so a test can tell a second answer from the
// first. `values` and `ex` keep only the latest.
struct Reply : RMIObject {
    Timeline* timeline = nullptr;
    std::string tag;
    int responses = 0;
    int exceptions = 0;
    Bytes values;
    CException ex;
    void __response(SerializeStream& s) override {
        ++responses;
        // Takes everything left after the reply head. Tests decode it themselves, as its layout
        // depends on the operation.
        values = s.readBytes(s.getBytesLeft());
        if (timeline) timeline->add("reply " + tag);
    }
    void cdeException(const CException& e) override {
        ++exceptions;
        ex = e;
        if (timeline) timeline->add("exception " + tag + " " + std::to_string(e.Code));
    }
    int answers() const { return responses + exceptions; }
};

// Records link events as numbers: 1 for connected, 2 for closed and 3 for a connect error.
struct Events : RMIConnectionEvent {
    Timeline* timeline = nullptr;
    std::vector<int> codes;
    void onConnected(const std::shared_ptr<RMIConnection>&, const std::shared_ptr<Session>&) override { add(1); }
    void onClosed(const std::shared_ptr<RMIConnection>&) override { add(2); }
    void onConnectError(const std::string&, const std::shared_ptr<Session>&, int32_t) override { add(3); }
    void add(int c) {
        codes.push_back(c);
        if (timeline) timeline->add("event " + std::to_string(c));
    }
};

// One session on one communicator, as the script bridge builds it.
struct Link {
    std::shared_ptr<Communicator> comm;
    std::shared_ptr<Session> session;
    std::shared_ptr<Events> events = std::make_shared<Events>();

    // Connects nothing yet: the first call or an explicit connect() does that. The event receiver
    // is therefore in place before an event can occur. The timeline is not owned and may be null.
    explicit Link(const std::string& address, Timeline* timeline = nullptr) {
        comm = Communicator::create(CEngine::Framework::MQ::Rmi::makeProtocolStack());
        comm->url(address);
        session = Session::create();
        session->bindCommunicator(comm);
        events->timeline = timeline;
        comm->sessionEvent(events);
    }
    ~Link() { session->abandon(); }

    // A null `back` makes a call without a reply. Answers arrive only while the queues are being
    // drained, so each call needs a pump after it.
    void call(int16_t identity, const SerializeStream& args, std::shared_ptr<RMIObject> back, int32_t timeOut = 3000) {
        Context context;
        context._session = session;
        context._connection = session->connection();
        context._timeOut = timeOut;
        SRMICall call;
        call.rmiIdentity = identity;
        Outgoing::invokeAsync(context, call, args, back);
    }
    void call(int16_t identity, std::shared_ptr<RMIObject> back, int32_t timeOut = 3000) {
        SerializeStream none;
        call(identity, none, std::move(back), timeOut);
    }
};

// Drains the queues frame by frame until `done` holds or the time is up.
inline bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        NetworkQueues::drainFrame();
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    NetworkQueues::drainFrame();
    return done();
}

// The condition never holds, so the queues are drained for the full time.
inline void pumpFor(std::chrono::milliseconds d) {
    pumpUntil([] { return false; }, d);
}

// `fill` runs before this returns, so callers may capture loop variables by reference.
inline SerializeStream args(const std::function<void(SerializeStream&)>& fill) {
    SerializeStream s;
    fill(s);
    return s;
}

}  // namespace rmitest
