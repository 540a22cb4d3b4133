// Server pushes: the MQ message head, message blocks, and routing by command number.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "framework/net/rmi/stream/serialize_stream.h"

namespace CEngine::Framework::MQ {

using Serialize::SerializeStream;

// Declares the data of a server push and the two tables used to route it. A MessageBlock joins a
// head, which names the command and the ids involved, with an optional message body.
// MessageManager maps message types to prototypes for building bodies, while MessageQueueBase maps
// command numbers to handlers; the two numbers are independent keys. The head is read first, its
// command selects a handler, and the handler gets the stream with the body still unread.
struct SHandlerId {
    uint8_t type = 0;
    int16_t typeEx = 0;
    uint8_t typeEx2 = 0;
    int32_t id = 0;

    void __write(SerializeStream& os) const;
    void __read(SerializeStream& is);
    bool operator==(const SHandlerId&) const = default;
};

// Encoded as a count followed by the ids, so an empty list is just a count of 0.
struct SeqHandlerId {
    std::vector<SHandlerId> seq;
    void __write(SerializeStream& os) const;
    void __read(SerializeStream& is);
};

struct SMessageHead {
    int32_t command = 0;
    SeqHandlerId fromIds;
    SeqHandlerId toIds;
    void __write(SerializeStream& os) const;
    void __read(SerializeStream& is);
};

// An optional pair of integers after the message body, always encoded as two full ints.
struct IMessageEx {
    int32_t ex1 = 0;
    int32_t ex2 = 0;
    void __write(SerializeStream& os) const {
        os.writeInt(ex1);
        os.writeInt(ex2);
    }
    void __read(SerializeStream& is) {
        ex1 = is.readInt();
        ex2 = is.readInt();
    }
};

// Base of message bodies. A type that is to be received must override getType() with a value other
// than 0 and clone() with a real copy: the defaults mean "no body" and "can't be created".
class IMessageBase {
public:
    virtual ~IMessageBase() = default;
    virtual void __write(SerializeStream&) const {}
    virtual void __read(SerializeStream&) {}
    virtual std::shared_ptr<IMessageBase> clone() const { return nullptr; }
    virtual int32_t getType() const { return 0; }

    // Read and written by MessageBlock after the message's own fields, so derived __read and
    // __write must leave it alone.
    std::optional<IMessageEx> msgEx;
};

// Head and body can be read separately, so a handler can be chosen by command before the body is
// decoded.
class MessageBlock {
public:
    virtual ~MessageBlock() = default;
    virtual void __write(SerializeStream& os) const;
    virtual void __writeHead(SerializeStream& os) const;
    virtual void __writeBody(SerializeStream& os) const;
    virtual void __read(SerializeStream& is);
    virtual void __readHead(SerializeStream& is);
    // Throws CException for a message type without a registered prototype.
    virtual void __readBody(SerializeStream& is);

    SMessageHead messageHead;
    // Null stands for an empty body, which is written as type 0.
    std::shared_ptr<IMessageBase> messageBase;
};

// Prototypes of framework messages by message type.
class MessageManager {
public:
    static MessageManager& instance();
    bool regist(std::shared_ptr<IMessageBase> messageBase);
    void unRegist(int32_t type);
    // Returns the shared prototype itself. Filling it in would change later clones; createMessage
    // gives a separate object for that.
    std::shared_ptr<IMessageBase> findMessage(int32_t type) const;
    std::shared_ptr<IMessageBase> createMessage(int32_t type) const;

private:
    mutable std::mutex _mutex;
    std::map<int32_t, std::shared_ptr<IMessageBase>> _mesageMap;
};

class IMessageHandler {
public:
    virtual ~IMessageHandler() = default;
    // The block arrives with its head filled in, and the handler reads the body from the stream
    // itself.
    virtual void onMessage(MessageBlock& mb, SerializeStream& inStream) = 0;
    // 1 for handlers of the scripts, 0 for framework handlers.
    virtual int32_t type() const = 0;
};

class MessageQueueBase {
public:
    void registHandler(int32_t command, std::shared_ptr<IMessageHandler> handler);
    // Null when no handler is registered for the block's command.
    std::shared_ptr<IMessageHandler> distributeMQ(const MessageBlock& mb) const;
    // Removes the handlers whose type() equals the argument: 1 drops those of the scripts and
    // keeps the framework's, which return 0.
    void clearTypeHandler(int32_t type);

private:
    mutable std::mutex _mutex;
    std::map<int32_t, std::shared_ptr<IMessageHandler>> _commandMessageHandlers;
};

class MessageQueue {
public:
    static MessageQueueBase& instance();
};

}  // namespace CEngine::Framework::MQ

namespace TamloFramework::RMI {

// A framework handler: reads the message block body and passes the block to its action.
class MessageHandler : public CEngine::Framework::MQ::IMessageHandler {
public:
    using Action = std::function<void(CEngine::Framework::MQ::MessageBlock&)>;
    explicit MessageHandler(Action action) : _action(std::move(action)) {}

    // Wraps the action in a new handler in the shared queue, replacing any handler the command
    // had.
    static void registerHandler(Action handler, int32_t command);

    void onMessage(CEngine::Framework::MQ::MessageBlock& mb, CEngine::Framework::Serialize::SerializeStream& inStream) override;
    int32_t type() const override { return 0; }

private:
    // May be empty, in which case the body is read and nothing is called.
    Action _action;
};

}  // namespace TamloFramework::RMI
