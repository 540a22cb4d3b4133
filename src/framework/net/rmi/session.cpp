// Session bookkeeping: message ids, pending calls, the waiting list, the local object registry.
#include "framework/net/rmi/session.h"

#include <algorithm>
#include <limits>

#include "framework/net/rmi/communicator.h"
#include "framework/net/rmi/connection.h"
#include "framework/net/rmi/outgoing.h"

namespace CEngine::Framework::Util {

// Hands out message ids, keeps each pending call under its id and holds the calls that wait to be
// sent. A call enters through addBackObject, which stores it, stamps it with its id and starts its
// timer; findRemoveBackObject takes it out again, so each stored entry is claimed once. Two locks
// are at work: the map's own for its ids, and the session's for the links, the map pointer, the
// waiting list and the local objects. Connections are closed with the session lock released.
int32_t IDMap::insert(Object v) {
    std::lock_guard lock(_mutex);
    const int32_t start = _lastId;
    while (true) {
        // The id after 2,147,483,647 is 1.
        int32_t candidate = _lastId >= std::numeric_limits<int32_t>::max() || _lastId < 1 ? 1 : _lastId + 1;
        // The search position moves on even past ids in use, so a freed id is not reused at once.
        // With last id 5 and id 6 taken, this call returns 7 and the next one starts at 8.
        _lastId = candidate;
        if (candidate == start) return -1;  // went all the way round: every id is taken
        if (!_mapIds.contains(candidate)) {
            _mapIds.emplace(candidate, std::move(v));
            return candidate;
        }
    }
}

bool IDMap::remove(int32_t id) {
    std::lock_guard lock(_mutex);
    return _mapIds.erase(id) > 0;
}

bool IDMap::findAndRemove(int32_t id, Object& obj) {
    std::lock_guard lock(_mutex);
    auto it = _mapIds.find(id);
    if (it == _mapIds.end()) {
        // A miss clears the output, so the caller cannot act on an object left there earlier.
        obj = nullptr;
        return false;
    }
    obj = std::move(it->second);
    _mapIds.erase(it);
    return true;
}

// Compares the stored pointer as well as the id, because ids come round again after the wrap and
// may by then belong to another call.
bool IDMap::removeIf(int32_t id, const Engine::Rmi::RMIBindObject* expected) {
    std::lock_guard lock(_mutex);
    auto it = _mapIds.find(id);
    if (it == _mapIds.end() || it->second.get() != expected) return false;
    _mapIds.erase(it);
    return true;
}

void IDMap::presetLastId(int32_t id) {
    std::lock_guard lock(_mutex);
    _lastId = id;
}

size_t IDMap::size() const {
    std::lock_guard lock(_mutex);
    return _mapIds.size();
}

}  // namespace CEngine::Framework::Util

namespace CEngine::Engine::Rmi {

std::shared_ptr<Session> Session::create() {
    // The constructor is private, which rules out make_shared. The proxy is bound only now because
    // it is given a shared_ptr to the finished session.
    std::shared_ptr<Session> s(new Session());
    s->_keepActivePrx = std::make_shared<IKeepActiveProxy>();
    s->_keepActivePrx->bindSession(s);
    return s;
}

Session::~Session() = default;

// Null when no communicator was bound or the bound one is gone, since the session holds it only
// weakly.
std::shared_ptr<Framework::MQ::Rmi::Communicator> Session::communicator() const {
    std::lock_guard lock(_mutex);
    return _communicator.lock();
}

std::shared_ptr<RMIConnection> Session::connection() const {
    std::lock_guard lock(_mutex);
    return _connection;
}

void Session::connection(std::shared_ptr<RMIConnection> c) {
    std::lock_guard lock(_mutex);
    _connection = std::move(c);
}

void Session::bindCommunicator(const std::shared_ptr<Framework::MQ::Rmi::Communicator>& v) {
    std::shared_ptr<RMIConnection> old;
    {
        std::lock_guard lock(_mutex);
        old = std::move(_connection);
    }
    // Closed outside the lock: the mutex is not recursive, so a call back into this session from
    // close would deadlock.
    if (old) old->close(RMIConnection::EventClosed);
    if (v) v->session(shared_from_this());
    std::lock_guard lock(_mutex);
    _communicator = v;
}

// Returns a shared copy, so a map in use stays alive when clearBackObject swaps in another.
std::shared_ptr<Framework::Util::IDMap> Session::messageMap() const {
    std::lock_guard lock(_mutex);
    return _messageMap;
}

int32_t Session::addBackObject(const std::shared_ptr<RMIBindObject>& rmiObject, int32_t timeOut) {
    int32_t id = messageMap()->insert(rmiObject);
    if (id > 0) {
        rmiObject->messageId = id;
        rmiObject->initTimer(timeOut);
    }
    return id;
}

// Lookup and removal are one locked step, so when two threads race for the same entry only one
// gets the object and resets its timer. The other gets null.
std::shared_ptr<RMIBindObject> Session::findRemoveBackObject(int32_t messageId) {
    std::shared_ptr<RMIBindObject> obj;
    if (messageMap()->findAndRemove(messageId, obj) && obj) obj->resetTimer();
    return obj;
}

bool Session::removeBackObject(int32_t messageId) { return messageMap()->remove(messageId); }

bool Session::removeBackObjectIf(int32_t messageId, const RMIBindObject* expected) {
    return messageMap()->removeIf(messageId, expected);
}

void Session::clearBackObject() {
    std::lock_guard lock(_mutex);
    // A new map replaces the old one, so ids start again at 1.
    _messageMap = std::make_shared<Framework::Util::IDMap>();
    _messageWaitToSend.clear();
}

size_t Session::pendingCount() const { return messageMap()->size(); }

void Session::presetLastMessageId(int32_t id) { messageMap()->presetLastId(id); }

void Session::addMessage(std::shared_ptr<RMIBindObject> v) {
    std::lock_guard lock(_mutex);
    _messageWaitToSend.push_back(std::move(v));
}

void Session::removeMessage(const RMIBindObject* v) {
    std::lock_guard lock(_mutex);
    std::erase_if(_messageWaitToSend, [v](auto& e) { return e.get() == v; });
}

bool Session::isWaiting(const RMIBindObject* v) const {
    std::lock_guard lock(_mutex);
    return std::any_of(_messageWaitToSend.begin(), _messageWaitToSend.end(), [v](auto& e) { return e.get() == v; });
}

// Empties the waiting list into v, replacing what v held.
void Session::peekMessage(std::vector<std::shared_ptr<RMIBindObject>>& v) {
    std::lock_guard lock(_mutex);
    v = std::move(_messageWaitToSend);
    _messageWaitToSend.clear();
}

// Appends to v the waiting calls that are still pending. With waiting ids 3, 4 and 0, and 4
// already claimed elsewhere, only 3 is returned; the waiting list ends empty all the same.
void Session::peekRemoveMessage(std::vector<std::shared_ptr<RMIBindObject>>& v) {
    std::vector<std::shared_ptr<RMIBindObject>> waiting;
    peekMessage(waiting);
    auto map = messageMap();
    for (auto& e : waiting) {
        // Id 0 marks a call that was never registered, as insert starts at 1.
        if (e->messageId != 0 && map->removeIf(e->messageId, e.get())) {
            e->resetTimer();
            v.push_back(std::move(e));
        }
    }
}

std::vector<std::shared_ptr<RMIBindObject>> Session::messageWaitToSend() const {
    std::lock_guard lock(_mutex);
    return _messageWaitToSend;
}

void Session::abandon() {
    std::shared_ptr<RMIConnection> old;
    {
        std::lock_guard lock(_mutex);
        old = std::move(_connection);
    }
    if (old) old->close(RMIConnection::EventClosed);
    clearBackObject();
}

std::shared_ptr<RMIObject> Session::findObject(int16_t identity) const {
    std::lock_guard lock(_mutex);
    auto it = _rmiObjectMap.find(identity);
    return it == _rmiObjectMap.end() ? nullptr : it->second;
}

// Binding an identity again replaces the object bound before.
bool Session::bindingObject(int16_t identity, std::shared_ptr<RMIObject> rmiObject) {
    std::lock_guard lock(_mutex);
    _rmiObjectMap[identity] = std::move(rmiObject);
    return true;
}

bool Session::remove(int16_t identity) {
    std::lock_guard lock(_mutex);
    return _rmiObjectMap.erase(identity) > 0;
}

}  // namespace CEngine::Engine::Rmi
