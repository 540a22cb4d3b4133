// The network manager: hands what the network threads queued to the main thread, once per frame.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "framework/core/mono_base.h"
#include "framework/net/rmi/network_queues.h"

namespace CEngine::Engine::Rmi {
class RMIConnection;
class RMIObject;
}  // namespace CEngine::Engine::Rmi

namespace TamloFramework::Manager {

// Sits on the root object. Every frame it drains the four queues in their fixed order: connection
// events (to the script session records), replies, failures, then MQ pushes within 20 ms.
class NetworkManager : public TamloBase::MonoSingleton<NetworkManager> {
public:
    using Connection = std::shared_ptr<CEngine::Engine::Rmi::RMIConnection>;
    using Stream = CEngine::Engine::Rmi::NetworkQueues::Stream;

    void onAwake() override;
    void update() override;
    void onDestroy() override;

    // Producers (any thread).
    static void AddSessionEvent(Connection connection, int32_t eventType);
    static void AddCallRetEvent(Connection connection, Stream stream);
    static void AddExceptionEvent(std::shared_ptr<CEngine::Engine::Rmi::RMIObject> obj,
                                  const CEngine::Framework::Util::CException& ex);
    // Throws CException "mq connection error" / "mq stream size error"; nothing is queued then.
    static void AddMQEvent(Connection connection, Stream stream);

    // Consumers (main thread).
    // Treats the event as one of the connection's current link attempt.
    static void onSessionCommand(const Connection& connection, int32_t code);
    // `generation`: the link attempt the event was queued for (RMIConnection::linkGeneration).
    static void onSessionCommand(const Connection& connection, int32_t code, uint64_t generation);
    static void onRmiRetCommond(const Connection& connection, const Stream& stream);
    static void onRmiExCommand(const std::shared_ptr<CEngine::Engine::Rmi::RMIObject>& obj,
                               const CEngine::Framework::Util::CException& ex);
    static void onMQCommand(const Connection& connection, const Stream& stream);

    // Destroys the script sessions.
    void Clear();
    // The root manager's Lua restart and shut-down: the script sessions go.
    void DestroyLuaSession();
    // Drops the message queue's handlers of one type (1: the scripts').
    void ClearTypeHandler(int type);

    // Observer for tests of the root manager; called after the work is done.
    static inline std::function<void()> sDestroyLuaSessionHook;
};

}  // namespace TamloFramework::Manager
