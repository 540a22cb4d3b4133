// Fuzz target: arbitrary bytes, cut into chunks, through the frame protocol stack.
#include <cstdint>
#include <span>

#include "framework/net/rmi/protocol.h"

using namespace CEngine::Framework::ProtocolDef::CDFProtocol;

namespace {
struct Sink : CEngine::Framework::Util::IBusinessHandler {
    size_t bytes = 0;
    bool handlePacket(std::span<const uint8_t> in, CEngine::Framework::Util::IBusinessHandler*) override {
        bytes += in.size();
        return true;
    }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // The first byte picks the chunk size, so that splits at every point get explored.
    size_t chunk = static_cast<size_t>(data[0] % 32) + 1;
    Protocol lower(64 * 1024);
    GroupProtocol group(&lower);
    Sink sink;
    for (size_t at = 1; at < size; at += chunk) {
        size_t n = std::min(chunk, size - at);
        if (group.handleData(std::span<const uint8_t>(data + at, n), &sink, nullptr, nullptr) == -1) break;
    }
    return 0;
}
