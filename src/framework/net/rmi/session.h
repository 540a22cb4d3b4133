// The client side of one server link: pending calls by message id and calls waiting to be sent.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace CEngine::Engine::Rmi {
class RMIBindObject;
class RMIConnection;
class RMIObject;
class IKeepActiveProxy;
class Session;
}  // namespace CEngine::Engine::Rmi

namespace CEngine::Framework::MQ::Rmi {
class Communicator;
}

namespace CEngine::Framework::MQ {
class IMessageHandler;
}

namespace CEngine::Framework::Util {

// Pending calls by message id; every access holds the map's lock.
class IDMap {
public:
    using Object = std::shared_ptr<Engine::Rmi::RMIBindObject>;
    // The next free id after the last one handed out (skipping ids in use), or -1 when none is free.
    int32_t insert(Object v);
    bool remove(int32_t id);
    bool findAndRemove(int32_t id, Object& obj);
    // Removes `id` only while it still maps to `expected`.
    bool removeIf(int32_t id, const Engine::Rmi::RMIBindObject* expected);
    size_t size() const;
    // Sets the last id handed out, so that the wrap after the largest id can be reached.
    void presetLastId(int32_t id);

private:
    mutable std::mutex _mutex;
    int32_t _lastId = 0;
    std::map<int32_t, Object> _mapIds;
};

}  // namespace CEngine::Framework::Util

namespace CEngine::Engine::Rmi {

struct SIdentity {
    std::string name;
};
struct SSessionKey {
    std::string key;
};

class Session : public std::enable_shared_from_this<Session> {
public:
    static std::shared_ptr<Session> create();
    ~Session();

    std::shared_ptr<Framework::MQ::Rmi::Communicator> communicator() const;
    std::shared_ptr<RMIConnection> connection() const;
    void connection(std::shared_ptr<RMIConnection> c);

    void bindCommunicator(const std::shared_ptr<Framework::MQ::Rmi::Communicator>& v);
    // Returns the id (-1 when none was free); a positive id starts the reply timer.
    int32_t addBackObject(const std::shared_ptr<RMIBindObject>& rmiObject, int32_t timeOut);
    std::shared_ptr<RMIBindObject> findRemoveBackObject(int32_t messageId);
    bool removeBackObject(int32_t messageId);
    bool removeBackObjectIf(int32_t messageId, const RMIBindObject* expected);
    void clearBackObject();
    size_t pendingCount() const;
    // The next call gets the id after `id` (see IDMap::presetLastId).
    void presetLastMessageId(int32_t id);

    void addMessage(std::shared_ptr<RMIBindObject> v);
    void removeMessage(const RMIBindObject* v);
    bool isWaiting(const RMIBindObject* v) const;
    void peekMessage(std::vector<std::shared_ptr<RMIBindObject>>& v);
    void peekRemoveMessage(std::vector<std::shared_ptr<RMIBindObject>>& v);
    std::vector<std::shared_ptr<RMIBindObject>> messageWaitToSend() const;

    void abandon();

    std::shared_ptr<RMIObject> findObject(int16_t identity) const;
    bool bindingObject(int16_t identity, std::shared_ptr<RMIObject> rmiObject);
    bool remove(int16_t identity);

    std::shared_ptr<IKeepActiveProxy> keepActivePrx() const { return _keepActivePrx; }

    std::string name;
    std::shared_ptr<Framework::MQ::IMessageHandler> messageHandler;
    int32_t sessionType = 0;

private:
    Session() = default;
    std::shared_ptr<Framework::Util::IDMap> messageMap() const;

    mutable std::mutex _mutex;  // guards the links, the map pointer and the waiting list
    std::weak_ptr<Framework::MQ::Rmi::Communicator> _communicator;
    std::shared_ptr<RMIConnection> _connection;
    std::shared_ptr<Framework::Util::IDMap> _messageMap = std::make_shared<Framework::Util::IDMap>();
    std::map<int16_t, std::shared_ptr<RMIObject>> _rmiObjectMap;
    std::vector<std::shared_ptr<RMIBindObject>> _messageWaitToSend;
    std::shared_ptr<IKeepActiveProxy> _keepActivePrx;
};

}  // namespace CEngine::Engine::Rmi
