// Script push handlers: a script function per MQ command number.
#pragma once

#include <cstdint>

#include "framework/net/rmi/mq.h"
#include "framework/net/script_refs.h"

namespace TamloFramework::RMI {

class LuaMessageHandler : public CEngine::Framework::MQ::IMessageHandler {
public:
    LuaMessageHandler() = default;
    explicit LuaMessageHandler(lua::Function handler) : _messageBaseHandler(std::move(handler)) {}

    // Registers `handler` for `command`, replacing any handler of that command.
    static void registerHandler(lua::Function handler, int32_t command);
    // Removes every script handler.
    static void clearHandler();

    // Points the shared stream at the body and calls the handler with the command number.
    void onMessage(CEngine::Framework::MQ::MessageBlock& mb, CEngine::Framework::Serialize::SerializeStream& inStream) override;
    int32_t type() const override { return 1; }

private:
    ScriptFunction _messageBaseHandler;
};

}  // namespace TamloFramework::RMI
