// The hand-over from network threads to the main thread: four locked queues drained in a fixed order.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "framework/net/rmi/stream/c_exception.h"

namespace CEngine::Framework::Serialize {
class SerializeStream;
}

namespace CEngine::Engine::Rmi {

class RMIConnection;
class RMIObject;

class NetworkQueues {
public:
    using Stream = std::shared_ptr<Framework::Serialize::SerializeStream>;
    using SessionCommand = std::function<void(const std::shared_ptr<RMIConnection>&, int32_t code)>;
    // As above, with the link generation the event was queued for (RMIConnection::linkGeneration).
    using LinkSessionCommand =
        std::function<void(const std::shared_ptr<RMIConnection>&, int32_t code, uint64_t generation)>;
    static constexpr std::chrono::milliseconds MQBudget{20};

    // Producers, any thread.
    // Stamps the event with the connection's current link generation.
    static void AddSessionEvent(std::shared_ptr<RMIConnection> connection, int32_t eventType);
    // Stamps the event with the link attempt it belongs to.
    static void AddSessionEvent(std::shared_ptr<RMIConnection> connection, int32_t eventType, uint64_t generation);
    static void AddCallRetEvent(std::shared_ptr<RMIConnection> connection, Stream stream);
    static void AddExceptionEvent(std::shared_ptr<RMIObject> obj, const Framework::Util::CException& ex);
    // Throws CException "mq connection error" / "mq stream size error"; nothing is queued then.
    static void AddMQEvent(std::shared_ptr<RMIConnection> connection, Stream stream);
    static void AddEvent(int32_t id, std::vector<uint8_t> bytes);

    // One frame on the main thread: discard mEvents, then session events, replies and failures
    // completely, then MQ pushes until the 20 ms budget is spent.
    static void drainFrame();

    // Receiver of connection events. The default hands them to the event receiver of the
    // connection's communicator; the network manager replaces it with the script session lookup.
    static void setSessionCommand(SessionCommand handler);
    // The same for a receiver that needs the event's link generation; an empty one restores the default.
    static void setLinkSessionCommand(LinkSessionCommand handler);
    static void defaultSessionCommand(const std::shared_ptr<RMIConnection>& connection, int32_t code);

    static void onRmiRetCommond(const std::shared_ptr<RMIConnection>& connection, const Stream& stream);
    static void onRmiExCommand(const std::shared_ptr<RMIObject>& obj, const Framework::Util::CException& ex);
    static void onMQCommand(const std::shared_ptr<RMIConnection>& connection, const Stream& stream);

    static size_t pendingMQ();
    static size_t pendingSessionEvents();
    // Empties every queue (tests and shutdown).
    static void clearAll();
};

}  // namespace CEngine::Engine::Rmi
