// Server pushes delivered to a script handler through the queue and the frame drain (head read,
// body handed to the shared stream, handler called), beside the plain form: the same handler
// called directly over a stream that already holds the body. Goal: within 2x per push.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "framework/net/lua_message_handler.h"
#include "framework/net/lua_stream.h"
#include "framework/script/api/net_script_api.h"
#include "framework/net/rmi/connection.h"
#include "framework/net/rmi/mq.h"
#include "framework/net/rmi/network_queues.h"
#include "platform/engine/log/log.h"
#include "platform/lua/state.h"

namespace {

using namespace TamloFramework::RMI;
using CEngine::Engine::Rmi::NetworkQueues;
using CEngine::Framework::Serialize::SerializeStream;

constexpr int kBatch = 256;

// The reads must follow the order in which pushPacket writes the body: string first, then int.
// "index - index" uses the integer without changing the sum, so count grows by the text length
// alone.
const char* kHandler = R"lua(
  count = 0
  S = TamloFramework.RMI.LuaStream
  function onPush(cmd)
    local s = S.sharedStream(false)
    local text, index = s:readString(), s:readInt()
    count = count + #text + index - index
  end
)lua";

std::vector<uint8_t> pushPacket() {
    SerializeStream s;
    s.writeByte(4);
    s.writeSize(300);  // command
    s.writeSize(0);
    s.writeSize(0);
    s.writeString("a push of typical length for a game state update");
    s.writeInt(7);
    return s.getByteArray();
}

void BM_PushThroughDrain(benchmark::State& st) {
    engine::Log::setConsoleOutput(false);
    lua::State lua;
    lua.start();
    registerNetScriptApi(lua);
    lua.doString(kHandler);
    // 300 is the command pushPacket writes into the packet; the two must agree for onPush to be
    // the handler that is found.
    LuaMessageHandler::registerHandler(lua.getFunction("onPush"), 300);
    auto connection = std::make_shared<CEngine::Engine::Rmi::RMIConnection>(nullptr);
    const auto packet = pushPacket();
    for (auto _ : st) {
        for (int i = 0; i < kBatch; ++i) {
            // Reading moves a stream's position, so every push gets a stream of its own over the
            // one prepared packet.
            auto stream = std::make_shared<SerializeStream>(packet);
            // The leading byte is consumed here, so the queue receives the stream positioned at
            // the command.
            stream->readByte();
            NetworkQueues::AddMQEvent(connection, std::move(stream));
        }
        while (NetworkQueues::pendingMQ() > 0) NetworkQueues::drainFrame();
    }
    // Counted in pushes, not batches: 10 iterations report 2560 items, which makes the rate
    // comparable with the direct form.
    st.SetItemsProcessed(st.iterations() * kBatch);
    // The message queue and the shared stream are static and outlive this function. Both are
    // cleaned up here, while the local Lua state still exists, so that the next benchmark does not
    // start with leftovers.
    CEngine::Framework::MQ::MessageQueue::instance().clearTypeHandler(1);
    LuaStream::_sharedStream.reset();
}
BENCHMARK(BM_PushThroughDrain);

void BM_PushDirectCall(benchmark::State& st) {
    lua::State lua;
    lua.start();
    registerNetScriptApi(lua);
    lua.doString(kHandler);
    lua::Function handler = lua.getFunction("onPush");
    const auto packet = pushPacket();
    const std::vector<uint8_t> body(packet.begin() + 4, packet.end());
    for (auto _ : st) {
        for (int i = 0; i < kBatch; ++i) {
            // The read side is moved into the shared stream below, so it has to be built anew for
            // each call.
            LuaStream::ReadSide side;
            side.owned = std::make_shared<SerializeStream>(body);
            LuaStream::sharedStream(false)->setReadStream(std::move(side));
            // Passes the command number as the argument itself, with no queue or handler lookup in
            // between.
            handler(300);
        }
    }
    st.SetItemsProcessed(st.iterations() * kBatch);
    LuaStream::_sharedStream.reset();
}
BENCHMARK(BM_PushDirectCall);

}  // namespace

BENCHMARK_MAIN();
