// Script push handlers.
#include "framework/net/lua_message_handler.h"

#include <memory>

#include "framework/net/lua_stream.h"
#include "platform/engine/log/log.h"
#include "platform/lua/stack.h"

namespace TamloFramework::RMI {

using CEngine::Framework::MQ::MessageQueue;

void LuaMessageHandler::registerHandler(lua::Function handler, int32_t command) {
    MessageQueue::instance().registHandler(command, std::make_shared<LuaMessageHandler>(std::move(handler)));
}

// The 1 matches what type() returns for these handlers; if the two ever differ, script handlers
// stay registered after a clear.
void LuaMessageHandler::clearHandler() { MessageQueue::instance().clearTypeHandler(1); }

void LuaMessageHandler::onMessage(CEngine::Framework::MQ::MessageBlock& mb,
                                  CEngine::Framework::Serialize::SerializeStream& inStream) {
    const lua::Function& fn = _messageBaseHandler.get();
    // An unusable handler is logged and the push is dropped before the shared stream is touched.
    if (!fn.valid()) {
        const bool isNull = static_cast<const lua::Ref&>(fn) == lua::Ref();
        const bool alive = fn.valid();  // refers to a function of a state that is still open
        auto b = [](bool v) { return v ? std::string("true") : std::string("false"); };
        engine::Log::error("mq handler error, handler is Null?=" + b(isNull) + ", handler not Alive?=" + b(!alive) +
                           ", LuaState ==null?" + b(fn.luaState() == nullptr));
        return;
    }
    // The reset comes before the call because the handler receives only the command number and
    // reads the body through the shared stream. It also discards arguments a script has written
    // there but not yet sent.
    auto shared = LuaStream::sharedStream(true);
    shared->setReadRemainder(inStream);
    fn(mb.messageHead.command);
}

}  // namespace TamloFramework::RMI
