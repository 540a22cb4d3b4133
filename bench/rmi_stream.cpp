// SerializeStream sequences and frame reassembly beside a plain memcpy of the same bytes, and the
// receive buffer beside the plain form that shifts the whole buffer after every frame.
#include <benchmark/benchmark.h>

#include <cstring>
#include <numeric>

#include "framework/net/rmi/protocol.h"
#include "framework/net/rmi/stream/serialize_stream.h"

using namespace CEngine::Framework::Serialize;
using namespace CEngine::Framework::ProtocolDef::CDFProtocol;

namespace {

std::vector<int32_t> ints(size_t n) {
    std::vector<int32_t> v(n);
    std::iota(v.begin(), v.end(), 1);
    return v;
}

void BM_WriteIntSeq(benchmark::State& state) {
    auto v = ints(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        SerializeStream s;
        s.writeIntSeq(std::span<const int32_t>(v));
        benchmark::DoNotOptimize(s.bytes().data());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0) * 4);
}

void BM_ReadIntSeq(benchmark::State& state) {
    auto v = ints(static_cast<size_t>(state.range(0)));
    SerializeStream w;
    w.writeIntSeq(std::span<const int32_t>(v));
    auto bytes = w.getByteArray();
    for (auto _ : state) {
        SerializeStream s(bytes.data(), bytes.size());
        auto out = s.readIntSeq();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0) * 4);
}

// The plain form: the same bytes copied into a fresh buffer.
void BM_MemcpyIntSeq(benchmark::State& state) {
    auto v = ints(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        std::vector<uint8_t> out(v.size() * 4 + 5);
        std::memcpy(out.data() + 5, v.data(), v.size() * 4);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0) * 4);
}

void BM_WriteStringSeq(benchmark::State& state) {
    std::vector<std::string> v(static_cast<size_t>(state.range(0)), "a short string of text");
    for (auto _ : state) {
        SerializeStream s;
        s.writeStringSeq(v);
        benchmark::DoNotOptimize(s.bytes().data());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0) * 23);
}

void BM_MemcpyStringSeq(benchmark::State& state) {
    std::vector<std::string> v(static_cast<size_t>(state.range(0)), "a short string of text");
    for (auto _ : state) {
        std::vector<uint8_t> out;
        out.reserve(v.size() * 23 + 5);
        for (auto& s : v) {
            out.push_back(static_cast<uint8_t>(s.size()));
            out.insert(out.end(), s.begin(), s.end());
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0) * 23);
}

void BM_ReadStringSeq(benchmark::State& state) {
    std::vector<std::string> v(static_cast<size_t>(state.range(0)), "a short string of text");
    SerializeStream w;
    w.writeStringSeq(v);
    auto bytes = w.getByteArray();
    for (auto _ : state) {
        SerializeStream s(bytes.data(), bytes.size());
        auto out = s.readStringSeq();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0) * 23);
}

// The plain form of the read: one size byte per string, then a string built from its bytes.
void BM_PlainReadStringSeq(benchmark::State& state) {
    std::vector<std::string> v(static_cast<size_t>(state.range(0)), "a short string of text");
    SerializeStream w;
    w.writeStringSeq(v);
    auto bytes = w.getByteArray();
    for (auto _ : state) {
        const uint8_t* p = bytes.data();
        size_t count = *p++;
        if (count == 255) {
            int32_t n;
            std::memcpy(&n, p, 4);
            count = static_cast<size_t>(n);
            p += 4;
        }
        std::vector<std::string> out;
        out.reserve(count);
        for (size_t i = 0; i < count; ++i) {
            size_t n = *p++;
            out.emplace_back(reinterpret_cast<const char*>(p), n);
            p += n;
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0) * 23);
}

// A long stream of frames of one packet of range(2) bytes each (20 when not given), arriving in
// chunks of range(1) bytes.
std::vector<uint8_t> frames(size_t frames, size_t packetSize) {
    std::vector<uint8_t> packet(packetSize, 7);
    auto frame = Protocol::buildFrame(GroupProtocol::packBody(packet));
    std::vector<uint8_t> all;
    for (size_t i = 0; i < frames; ++i) all.insert(all.end(), frame.begin(), frame.end());
    return all;
}

std::vector<uint8_t> streamOf(const benchmark::State& state) {
    const size_t packet = state.range(2) > 0 ? static_cast<size_t>(state.range(2)) : 20;
    return frames(static_cast<size_t>(state.range(0)), packet);
}

struct Count : CEngine::Framework::Util::IBusinessHandler {
    size_t packets = 0;
    bool handlePacket(std::span<const uint8_t>, CEngine::Framework::Util::IBusinessHandler*) override {
        ++packets;
        return true;
    }
};

void BM_FrameReassembly(benchmark::State& state) {
    auto stream = streamOf(state);
    const size_t kChunk = static_cast<size_t>(state.range(1));
    for (auto _ : state) {
        Protocol lower;
        GroupProtocol group(&lower);
        Count count;
        for (size_t at = 0; at < stream.size(); at += kChunk)
            group.handleData(std::span<const uint8_t>(stream).subspan(at, std::min(kChunk, stream.size() - at)), &count,
                             nullptr, nullptr);
        benchmark::DoNotOptimize(count.packets);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(stream.size()));
}

// The plain copying form: the whole remaining buffer is shifted down after every frame.
void BM_FrameReassemblyShiftEveryFrame(benchmark::State& state) {
    auto stream = streamOf(state);
    const size_t kChunk = static_cast<size_t>(state.range(1));
    for (auto _ : state) {
        std::vector<uint8_t> buffer;
        size_t packets = 0;
        for (size_t at = 0; at < stream.size(); at += kChunk) {
            size_t n = std::min(kChunk, stream.size() - at);
            buffer.insert(buffer.end(), stream.begin() + static_cast<std::ptrdiff_t>(at),
                          stream.begin() + static_cast<std::ptrdiff_t>(at + n));
            while (buffer.size() >= 14) {
                int32_t size;
                std::memcpy(&size, buffer.data() + 2, 4);
                if (buffer.size() < 14 + static_cast<size_t>(size)) break;
                std::vector<uint8_t> body(buffer.begin() + 14, buffer.begin() + 14 + size);
                benchmark::DoNotOptimize(body.data());
                ++packets;
                buffer.erase(buffer.begin(), buffer.begin() + 14 + size);
            }
        }
        benchmark::DoNotOptimize(packets);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(stream.size()));
}

// The received chunks copied into one buffer: the floor of any reassembly. The buffer is
// allocated once, outside the timed loop, so that only the copying is measured.
void BM_MemcpyStream(benchmark::State& state) {
    auto stream = streamOf(state);
    const size_t kChunk = static_cast<size_t>(state.range(1));
    std::vector<uint8_t> buffer(stream.size());
    for (auto _ : state) {
        for (size_t at = 0; at < stream.size(); at += kChunk) {
            size_t n = std::min(kChunk, stream.size() - at);
            std::memcpy(buffer.data() + at, stream.data() + at, n);
        }
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(stream.size()));
}

// The same bytes copied frame by frame into a destination buffer.
void BM_MemcpyPerFrame(benchmark::State& state) {
    auto stream = streamOf(state);
    const size_t frame = stream.size() / static_cast<size_t>(state.range(0));
    std::vector<uint8_t> out(frame);
    for (auto _ : state) {
        for (size_t at = 0; at < stream.size(); at += frame) {
            std::memcpy(out.data(), stream.data() + at, frame);
            benchmark::ClobberMemory();
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(stream.size()));
}

}  // namespace

BENCHMARK(BM_WriteIntSeq)->Arg(16)->Arg(4096);
BENCHMARK(BM_ReadIntSeq)->Arg(16)->Arg(4096);
BENCHMARK(BM_MemcpyIntSeq)->Arg(16)->Arg(4096);
BENCHMARK(BM_WriteStringSeq)->Arg(256);
BENCHMARK(BM_MemcpyStringSeq)->Arg(256);
BENCHMARK(BM_ReadStringSeq)->Arg(256);
BENCHMARK(BM_PlainReadStringSeq)->Arg(256);
// Arguments: frames, chunk size, packet size. One large chunk holding many frames is where shifting
// the whole buffer per frame turns quadratic. 1000-byte packets make frames of 1019 bytes, which
// 8 KB chunks cut at nearly every chunk boundary: the receive path's usual case.
#define FRAME_ARGS ->Args({10000, 1400, 20})->Args({10000, 65536, 20})->Args({50000, 1 << 20, 20})->Args({10000, 8192, 1000})
BENCHMARK(BM_FrameReassembly) FRAME_ARGS;
BENCHMARK(BM_FrameReassemblyShiftEveryFrame) FRAME_ARGS;
BENCHMARK(BM_MemcpyStream) FRAME_ARGS;
BENCHMARK(BM_MemcpyPerFrame) FRAME_ARGS;

BENCHMARK_MAIN();
