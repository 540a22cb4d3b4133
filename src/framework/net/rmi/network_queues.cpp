// The four queues under one lock and their per-frame drain.
#include "framework/net/rmi/network_queues.h"

#include "framework/net/rmi/communicator.h"
#include "framework/net/rmi/connection.h"
#include "framework/net/rmi/mq.h"
#include "framework/net/rmi/outgoing.h"
#include "framework/net/rmi/stream/serialize_stream.h"
#include "framework/net/rmi/session.h"
#include "platform/engine/log/log.h"

namespace CEngine::Engine::Rmi {

namespace {
// Network threads append entries to deques guarded by one mutex, and drainFrame later hands them
// to their receivers on the main thread. The receivers run with that mutex released, so they may
// queue further entries, which the same drain still picks up while it is working on that queue.
// Connection events go through a replaceable command kept beside the deques; replies, failures and
// MQ pushes go to the fixed on... functions. An exception of a caught type thrown by one receiver
// is logged and the drain moves on to the next entry.
struct SessionEntry {
    std::shared_ptr<RMIConnection> connection;
    int32_t code = 0;
    uint64_t generation = 0;
};
struct StreamEntry {
    std::shared_ptr<RMIConnection> connection;
    NetworkQueues::Stream stream;
};
struct ExceptionEntry {
    std::shared_ptr<RMIObject> obj;
    // Optional so that a default-made entry counts as empty; AddExceptionEvent fills it for the
    // entries it queues.
    std::optional<CException> ex;
};
struct IdEntry {
    int32_t id = 0;
    std::vector<uint8_t> bytes;
};

struct Queues {
    std::mutex m_lockObject;
    std::deque<SessionEntry> sessionEvents;
    std::deque<StreamEntry> callRetEvents;
    std::deque<ExceptionEntry> exceptionEvents;
    std::deque<StreamEntry> mqEvents;
    std::deque<IdEntry> mEvents;
    // Guarded by m_lockObject like the deques, and kept non-empty: setLinkSessionCommand puts the
    // default back when given an empty handler.
    NetworkQueues::LinkSessionCommand sessionCommand = defaultLinkCommand();

    static NetworkQueues::LinkSessionCommand defaultLinkCommand() {
        // Adapts the two-argument default to the link signature by dropping the generation, which
        // the default does not look at.
        return [](const std::shared_ptr<RMIConnection>& c, int32_t code, uint64_t) {
            NetworkQueues::defaultSessionCommand(c, code);
        };
    }
};

Queues& queues() {
    // Allocated once and not deleted, so no static destructor can take the mutex away from a
    // thread that is still queuing.
    static Queues* q = new Queues();  // network threads may still queue while the process ends
    return *q;
}

// Takes entries one at a time under the lock and hands each over with the lock released, so that
// a receiver may queue entries itself. `handle` returns false to stop early.
template <class Entry, class Missing, class Handle>
void drain(std::deque<Entry>& queue, const char* name, Missing missing, Handle handle) {
    auto& q = queues();
    while (true) {
        // Declared outside the locked block, so the entry taken, and with it perhaps the last
        // reference to a connection, is destroyed after the lock is released.
        Entry entry;
        {
            std::lock_guard lock(q.m_lockObject);
            if (queue.empty()) return;
            entry = std::move(queue.front());
            queue.pop_front();
            // An entry with nothing in it ends this drain and discards whatever is queued behind
            // it. A session entry with a null connection and code 0 does so; a null connection
            // with another code is still handed over.
            if (missing(entry)) {
                queue.clear();
                engine::Log::error(name);
                return;
            }
        }
        // Stays true if the handler throws, so a failed entry does not stop the ones after it.
        bool more = true;
        try {
            more = handle(entry);
        } catch (const CException& ex) {
            // The offset of 4 skips the leading "not " of the name, so "not mqEvents" is logged as
            // "mqEvents". A name passed to drain must therefore begin with those four characters.
            engine::Log::error(std::string(name + 4) + ": " + ex.Method);
        } catch (const std::exception& ex) {
            engine::Log::error(std::string(name + 4) + ": " + ex.what());
        }
        if (!more) return;
    }
}
}  // namespace

void NetworkQueues::AddSessionEvent(std::shared_ptr<RMIConnection> connection, int32_t eventType) {
    // Read before the connection is moved away on the next line, and at queuing time, so a later
    // relink does not change the stamp.
    const uint64_t generation = connection ? connection->linkGeneration() : 0;
    AddSessionEvent(std::move(connection), eventType, generation);
}

void NetworkQueues::AddSessionEvent(std::shared_ptr<RMIConnection> connection, int32_t eventType, uint64_t generation) {
    auto& q = queues();
    std::lock_guard lock(q.m_lockObject);
    q.sessionEvents.push_back({std::move(connection), eventType, generation});
}

void NetworkQueues::AddCallRetEvent(std::shared_ptr<RMIConnection> connection, Stream stream) {
    auto& q = queues();
    std::lock_guard lock(q.m_lockObject);
    q.callRetEvents.push_back({std::move(connection), std::move(stream)});
}

void NetworkQueues::AddExceptionEvent(std::shared_ptr<RMIObject> obj, const CException& ex) {
    // Without a reply object there is nobody to tell, so the failure is dropped.
    if (!obj) return;
    auto& q = queues();
    std::lock_guard lock(q.m_lockObject);
    q.exceptionEvents.push_back({std::move(obj), ex});
}

void NetworkQueues::AddMQEvent(std::shared_ptr<RMIConnection> connection, Stream stream) {
    // Both checks run before the lock is taken and throw on the producer's own thread.
    if (!connection || connection->isConnectClose()) throw CException("mq connection error", CException::ExceptionCodeMq);
    if (!stream || stream->size() == 0) throw CException("mq stream size error", CException::ExceptionCodeMq);
    auto& q = queues();
    std::lock_guard lock(q.m_lockObject);
    q.mqEvents.push_back({std::move(connection), std::move(stream)});
}

void NetworkQueues::AddEvent(int32_t id, std::vector<uint8_t> bytes) {
    auto& q = queues();
    std::lock_guard lock(q.m_lockObject);
    q.mEvents.push_back({id, std::move(bytes)});
}

void NetworkQueues::setSessionCommand(SessionCommand handler) {
    if (!handler) {
        // An empty handler has to be caught here: wrapped in the lambda below it would look like a
        // usable command and throw std::bad_function_call at the first event.
        setLinkSessionCommand({});
        return;
    }
    setLinkSessionCommand([handler = std::move(handler)](const std::shared_ptr<RMIConnection>& c, int32_t code,
                                                         uint64_t) { handler(c, code); });
}

void NetworkQueues::setLinkSessionCommand(LinkSessionCommand handler) {
    auto& q = queues();
    std::lock_guard lock(q.m_lockObject);
    q.sessionCommand = handler ? std::move(handler) : Queues::defaultLinkCommand();
}

void NetworkQueues::defaultSessionCommand(const std::shared_ptr<RMIConnection>& connection, int32_t code) {
    auto comm = connection ? connection->communicator() : nullptr;
    auto receiver = comm ? comm->sessionEvent() : nullptr;
    // A receiver implies a communicator and a connection, so the cases below use both without
    // checking again.
    if (!receiver) return;
    switch (code) {
        case RMIConnection::EventConnected: receiver->onConnected(connection, connection->session()); break;
        case RMIConnection::EventClosed: receiver->onClosed(connection); break;
        case RMIConnection::EventConnectError: receiver->onConnectError(comm->url(), connection->session(), 0); break;
        default: break;
    }
}

void NetworkQueues::onRmiRetCommond(const std::shared_ptr<RMIConnection>& connection, const Stream& stream) {
    if (stream) Outgoing::handleReturn(connection, *stream);
}

void NetworkQueues::onRmiExCommand(const std::shared_ptr<RMIObject>& obj, const CException& ex) {
    if (obj) obj->cdeException(ex);
}

void NetworkQueues::onMQCommand(const std::shared_ptr<RMIConnection>& connection, const Stream& stream) {
    // drainFrame already filters out entries with neither part, so this test matters to direct
    // callers.
    if (!connection && !stream) {
        engine::Log::error("not message");
        return;
    }
    if (!stream) return;
    Framework::MQ::MessageBlock block;
    // The head is read with bit marks off and the message body with them on. The switch back must
    // come before onMessage, which continues on the same stream right after the head.
    stream->setUseBitMark(false);
    block.__readHead(*stream);
    stream->setUseBitMark(true);
    if (auto handler = Framework::MQ::MessageQueue::instance().distributeMQ(block)) handler->onMessage(block, *stream);
}

void NetworkQueues::drainFrame() {
    auto& q = queues();
    drain(q.mEvents, "not mEvents", [](const IdEntry&) { return false; }, [](IdEntry&) { return true; });
    LinkSessionCommand command;
    {
        std::lock_guard lock(q.m_lockObject);
        // Copied so the command can run unlocked. A command installed while this frame drains
        // takes effect at the next drainFrame.
        command = q.sessionCommand;
    }
    drain(q.sessionEvents, "not sessionEvents", [](const SessionEntry& e) { return !e.connection && e.code == 0; },
          [&](SessionEntry& e) {
              command(e.connection, e.code, e.generation);
              return true;
          });
    drain(q.callRetEvents, "not callRetEvents", [](const StreamEntry& e) { return !e.connection && !e.stream; },
          [](StreamEntry& e) {
              onRmiRetCommond(e.connection, e.stream);
              return true;
          });
    drain(q.exceptionEvents, "not exceptionEvents", [](const ExceptionEntry& e) { return !e.obj && !e.ex; },
          [](ExceptionEntry& e) {
              // Dereferencing ex relies on AddExceptionEvent storing it; the filter above rejects
              // an entry only if obj is missing too.
              onRmiExCommand(e.obj, *e.ex);
              return true;
          });
    // Taken after the other queues are done, so time spent on replies does not shorten the MQ
    // budget.
    const auto start = std::chrono::steady_clock::now();
    drain(q.mqEvents, "not mqEvents", [](const StreamEntry& e) { return !e.connection && !e.stream; },
          [&](StreamEntry& e) {
              onMQCommand(e.connection, e.stream);
              // Tested after the push has been handled, so a slow frame still makes progress. With
              // pushes of 8 ms each, 8 and 16 ms go on and 24 ms stops: three are handled and the
              // rest wait for the next frame.
              return std::chrono::steady_clock::now() - start <= MQBudget;
          });
}

size_t NetworkQueues::pendingMQ() {
    auto& q = queues();
    std::lock_guard lock(q.m_lockObject);
    return q.mqEvents.size();
}

size_t NetworkQueues::pendingSessionEvents() {
    auto& q = queues();
    std::lock_guard lock(q.m_lockObject);
    return q.sessionEvents.size();
}

// Drops the entries without calling their receivers and leaves the installed session command in
// place.
void NetworkQueues::clearAll() {
    auto& q = queues();
    std::lock_guard lock(q.m_lockObject);
    q.sessionEvents.clear();
    q.callRetEvents.clear();
    q.exceptionEvents.clear();
    q.mqEvents.clear();
    q.mEvents.clear();
}

}  // namespace CEngine::Engine::Rmi
