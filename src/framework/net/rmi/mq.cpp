// MQ head layout, message block bodies, and the handler table.
#include "framework/net/rmi/mq.h"

namespace CEngine::Framework::MQ {

// Encodes and decodes server push messages and finds the prototype or handler for each. A block is
// a head with a command number and two id lists, followed by a body led by its message type.
// Reading a body clones the prototype registered for that type and lets the clone read its own
// fields. Handlers are looked up by command once the head is read, and the framework handler then
// reads the body. Each reader must take its fields in exactly the order its writer put them,
// because the stream carries no field names.
void SHandlerId::__write(SerializeStream& os) const {
    os.writeByte(type);
    os.writeShort(typeEx);
    os.writeByte(typeEx2);
    os.writeInt(id);
}

void SHandlerId::__read(SerializeStream& is) {
    type = is.readByte();
    typeEx = is.readShort();
    typeEx2 = is.readByte();
    id = is.readInt();
}

void SeqHandlerId::__write(SerializeStream& os) const {
    os.writeSize(static_cast<int32_t>(seq.size()));
    for (auto& h : seq) h.__write(os);
}

void SeqHandlerId::__read(SerializeStream& is) {
    int32_t count = is.readSize();
    // One id takes 1 + 2 + 1 + 4 = 8 bytes, so three ids need 24. The count comes from the stream
    // and is checked before assign, which allocates memory for that many entries. A field added to
    // SHandlerId changes the 8.
    is.checkFixedSeq(count, 8);
    seq.assign(static_cast<size_t>(count), {});
    for (auto& h : seq) h.__read(is);
}

void SMessageHead::__write(SerializeStream& os) const {
    // The command goes through the size encoding, not writeInt, so the reader has to use readSize
    // to match.
    os.writeSize(command);
    fromIds.__write(os);
    toIds.__write(os);
}

void SMessageHead::__read(SerializeStream& is) {
    command = is.readSize();
    fromIds.__read(is);
    toIds.__read(is);
}

void MessageBlock::__write(SerializeStream& os) const {
    __writeHead(os);
    __writeBody(os);
}

void MessageBlock::__writeHead(SerializeStream& os) const { messageHead.__write(os); }

void MessageBlock::__writeBody(SerializeStream& os) const {
    if (!messageBase) {
        // Type 0 stands for "no body" and nothing follows it, not even the extension flag. A real
        // message therefore needs a type other than 0, or the reader would stop here.
        os.writeSize(0);
        return;
    }
    os.writeSize(messageBase->getType());
    messageBase->__write(os);
    if (messageBase->msgEx) {
        // The flag byte follows the message's own fields and tells the reader whether two more
        // integers come.
        os.writeByte(1);
        messageBase->msgEx->__write(os);
    } else {
        os.writeByte(0);
    }
}

void MessageBlock::__read(SerializeStream& is) {
    __readHead(is);
    __readBody(is);
}

void MessageBlock::__readHead(SerializeStream& is) { messageHead.__read(is); }

void MessageBlock::__readBody(SerializeStream& is) {
    int32_t type = is.readSize();
    if (type == 0) {
        messageBase.reset();
        return;
    }
    messageBase = MessageManager::instance().createMessage(type);
    // Null means that no prototype is registered for the type, or that its clone() gave nothing.
    // The body's length isn't known without the type, so reading can't go on.
    if (!messageBase) throw Util::CException("MessageBlock: unknown message type " + std::to_string(type),
                                             Util::CException::ExceptionCodeMq);
    messageBase->__read(is);
    if (is.readByte() != 0) {
        IMessageEx ex;
        ex.__read(is);
        messageBase->msgEx = ex;
    } else {
        // The clone may have brought an extension along from its prototype, so it is cleared when
        // the stream has none.
        messageBase->msgEx.reset();
    }
}

MessageManager& MessageManager::instance() {
    static MessageManager* m = new MessageManager();  // lives to the end of the process
    return *m;
}

bool MessageManager::regist(std::shared_ptr<IMessageBase> messageBase) {
    if (!messageBase) return false;
    std::lock_guard lock(_mutex);
    // The first registration of a type wins; a duplicate leaves the stored prototype alone and
    // gives false. std::move is only a cast here, so getType() still sees a valid pointer
    // whichever argument is evaluated first.
    return _mesageMap.emplace(messageBase->getType(), std::move(messageBase)).second;
}

void MessageManager::unRegist(int32_t type) {
    std::lock_guard lock(_mutex);
    _mesageMap.erase(type);
}

std::shared_ptr<IMessageBase> MessageManager::findMessage(int32_t type) const {
    std::lock_guard lock(_mutex);
    auto it = _mesageMap.find(type);
    return it == _mesageMap.end() ? nullptr : it->second;
}

std::shared_ptr<IMessageBase> MessageManager::createMessage(int32_t type) const {
    // findMessage has released the lock by the time clone() runs, and the shared pointer keeps the
    // prototype alive even if it is unregistered meanwhile.
    auto proto = findMessage(type);
    return proto ? proto->clone() : nullptr;
}

void MessageQueueBase::registHandler(int32_t command, std::shared_ptr<IMessageHandler> handler) {
    std::lock_guard lock(_mutex);
    // Unlike regist, the latest registration replaces the earlier one.
    _commandMessageHandlers[command] = std::move(handler);
}

// Only looks the handler up and returns it, so the lock isn't held while the handler runs and it
// may register others.
std::shared_ptr<IMessageHandler> MessageQueueBase::distributeMQ(const MessageBlock& mb) const {
    std::lock_guard lock(_mutex);
    auto it = _commandMessageHandlers.find(mb.messageHead.command);
    return it == _commandMessageHandlers.end() ? nullptr : it->second;
}

void MessageQueueBase::clearTypeHandler(int32_t type) {
    std::lock_guard lock(_mutex);
    std::erase_if(_commandMessageHandlers, [type](auto& e) { return e.second && e.second->type() == type; });
}

MessageQueueBase& MessageQueue::instance() {
    static MessageQueueBase* q = new MessageQueueBase();  // lives to the end of the process
    return *q;
}

}  // namespace CEngine::Framework::MQ

namespace TamloFramework::RMI {

void MessageHandler::registerHandler(Action handler, int32_t command) {
    CEngine::Framework::MQ::MessageQueue::instance().registHandler(command,
                                                                    std::make_shared<MessageHandler>(std::move(handler)));
}

void MessageHandler::onMessage(CEngine::Framework::MQ::MessageBlock& mb, CEngine::Framework::Serialize::SerializeStream& inStream) {
    // The head must already have been read from the stream. The body is read even without an
    // action, so an unknown message type throws in either case.
    mb.__readBody(inStream);
    if (_action) _action(mb);
}

}  // namespace TamloFramework::RMI
