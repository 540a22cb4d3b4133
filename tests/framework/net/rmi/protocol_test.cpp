// Frame reassembly, size limits, gzip bodies and packet splitting.
#include "framework/net/rmi/protocol.h"

#include <gtest/gtest.h>


using namespace CEngine::Framework::ProtocolDef::CDFProtocol;
using CEngine::Framework::Util::IBusinessHandler;
using CEngine::Framework::Util::IIOHandler;
using Bytes = std::vector<uint8_t>;

namespace {
// Runs the two protocol layers in both directions. Outgoing packets pass through GroupProtocol
// into Protocol, and Sink keeps the finished frames; incoming bytes enter GroupProtocol, are
// reassembled by the lower Protocol, and come out as packets in Collector. Frames the sender would
// not produce are put together from a hand-made head and body. Tests judge the result of
// handleData, where -1 means refused, and the packets collected.
struct Collector : IBusinessHandler {
    std::vector<Bytes> packets;
    bool accept = true;
    bool handlePacket(std::span<const uint8_t> in, IBusinessHandler*) override {
        packets.emplace_back(in.begin(), in.end());
        return accept;
    }
};
struct Sink : IIOHandler {
    std::vector<Bytes> frames;
    int sendData(Bytes out) override {
        frames.push_back(std::move(out));
        return 0;
    }
};

// The sizes are written as given, without checks, so that tests can build heads with negative or
// oversized values.
Bytes head(int32_t messageSize, int32_t sourceSize, uint8_t compression = 0) {
    Bytes h(14);
    ProtocolHead ph;
    ph.messageSize = messageSize;
    ph.sourceSize = sourceSize;
    ph.compressionStatus = compression;
    ph.writeTo(h.data());
    return h;
}
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
// Produces the bytes a real sender would emit for one packet: size prefix from the group layer,
// then the 14-byte head from the lower one.
Bytes packetFrame(const Bytes& packet) {
    Sink sink;
    Protocol lower;
    GroupProtocol group(&lower);
    EXPECT_TRUE(group.sendDataEncrypt(packet, &sink));
    return sink.frames.at(0);
}
}  // namespace

// One receiving side. The lower layer keeps partial input and its error state between feeds, so a
// test needing a clean start makes another Stack or calls resetBuffer().
struct Stack {
    Protocol lower;
    GroupProtocol group{&lower};
    Collector out;
    int feed(const Bytes& b) { return group.handleData(b, &out, nullptr, nullptr); }
};

TEST(Protocol, TenBytePacketFrame) {
    Bytes packet{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    // Both sizes are 11, little-endian: one size byte (0x0A) plus ten packet bytes. They are equal
    // because the body is not compressed.
    Bytes expected{0x43, 0x21, 0x0B, 0, 0, 0, 0x0B, 0, 0, 0, 0, 0, 0, 0, 0x0A};
    expected.insert(expected.end(), packet.begin(), packet.end());
    EXPECT_EQ(packetFrame(packet), expected);
}

TEST(Protocol, OneByteChunksAndTwoFramesInOneChunk) {
    // A 300-byte packet does not fit a one-byte size, so its body is 305 bytes: a five-byte size
    // and the data.
    Bytes a{1, 2, 3}, b(300, 7);
    Bytes both = cat({packetFrame(a), packetFrame(b)});
    Stack s;
    // The result counts bytes taken in, so a lone byte gives 1 even while the frame is incomplete.
    for (uint8_t byte : both) ASSERT_EQ(s.feed(Bytes{byte}), 1);
    ASSERT_EQ(s.out.packets.size(), 2u);
    EXPECT_EQ(s.out.packets[0], a);
    EXPECT_EQ(s.out.packets[1], b);

    Stack t;
    EXPECT_EQ(t.feed(both), static_cast<int>(both.size()));
    EXPECT_EQ(t.out.packets.size(), 2u);
    EXPECT_EQ(t.lower.bufferedBytes(), 0u);
}

TEST(Protocol, BodyWithThreeOrNoPackets) {
    // Splits as size 1 with 0A, size 2 with 0B 0C, and size 0, which still delivers an empty
    // packet.
    Bytes body{1, 0xA, 2, 0xB, 0xC, 0};
    Stack s;
    s.feed(cat({head(6, 6), body}));
    ASSERT_EQ(s.out.packets.size(), 3u);
    EXPECT_EQ(s.out.packets[0], Bytes{0xA});
    EXPECT_EQ(s.out.packets[1], (Bytes{0xB, 0xC}));
    EXPECT_EQ(s.out.packets[2], Bytes{});
    Stack e;
    // An empty body is valid when uncompressed: the 14 head bytes are consumed and no packet is
    // delivered.
    EXPECT_EQ(e.feed(head(0, 0)), 14);
    EXPECT_TRUE(e.out.packets.empty());
}

TEST(Protocol, MagicBytesAreNotChecked) {
    Bytes frame = packetFrame({9});
    frame[0] = 0;
    frame[1] = 0xFF;
    Stack s;
    EXPECT_GT(s.feed(frame), 0);
    EXPECT_EQ(s.out.packets.size(), 1u);
}

TEST(Protocol, CompressedBody) {
    Bytes packet(5000);
    for (size_t i = 0; i < packet.size(); ++i) packet[i] = static_cast<uint8_t>(i % 13);
    Bytes body = GroupProtocol::packBody(packet);
    Bytes gz = Protocol::gzipBody(body);
    Stack s;
    // The first size is the compressed length, which tells the receiver where the frame ends; the
    // second is the length after inflating.
    EXPECT_GT(s.feed(cat({head(static_cast<int32_t>(gz.size()), static_cast<int32_t>(body.size()), 1), gz})), 0);
    ASSERT_EQ(s.out.packets.size(), 1u);
    EXPECT_EQ(s.out.packets[0], packet);
}

TEST(Protocol, CompressedBodyEndsAtSourceSize) {
    // Seven inflated bytes: two packets. The head's sourceSize says how many of them are the body.
    const Bytes body{3, 'a', 'b', 'c', 2, 'd', 'e'};
    const Bytes gz = Protocol::gzipBody(body);
    const struct {
        int32_t sourceSize;
        int result;
        std::vector<Bytes> packets;
    } cases[] = {
        {7, 1, {Bytes{'a', 'b', 'c'}, Bytes{'d', 'e'}}},
        {4, 1, {Bytes{'a', 'b', 'c'}}},
        {10, 1, {Bytes{'a', 'b', 'c'}, Bytes{'d', 'e'}}},  // a shorter stream is the whole body
        {2, -1, {}},                                     // cuts the first packet: overruns its body
        {0, -1, {}},                                     // as a body that inflates to nothing
    };
    for (auto& c : cases) {
        Stack s;
        const int r = s.feed(cat({head(static_cast<int32_t>(gz.size()), c.sourceSize, 1), gz}));
        // A successful feed returns a byte count that depends on how well gzip did, so it is
        // reduced to 1 before comparing.
        EXPECT_EQ(r > 0 ? 1 : r, c.result) << c.sourceSize;
        EXPECT_EQ(s.out.packets, c.packets) << c.sourceSize;
    }
}

TEST(Protocol, SizeLimits) {
    Stack ok;
    // Only the head is fed, so the size is judged before a single body byte arrives.
    EXPECT_GT(ok.feed(head(1024000, 1024000)), 0);
    Stack big;
    EXPECT_EQ(big.feed(head(1024001, 1024001)), -1);
    Stack negative;
    EXPECT_EQ(negative.feed(head(-1, 0)), -1);
    Stack negativeSource;
    EXPECT_EQ(negativeSource.feed(head(0, -1)), -1);

    Sink sink;
    Protocol lower;
    EXPECT_TRUE(lower.sendDataEncrypt(Bytes(1024000), &sink));
    EXPECT_FALSE(lower.sendDataEncrypt(Bytes(1024001), &sink));
    GroupProtocol group(&lower);
    // The group layer adds a five-byte size here: 1023995 + 5 is exactly the 1024000 the lower
    // layer accepts, and one byte more is refused.
    EXPECT_TRUE(group.sendDataEncrypt(Bytes(1023995), &sink));
    EXPECT_FALSE(group.sendDataEncrypt(Bytes(1023996), &sink));
}

TEST(Protocol, MalformedBodies) {
    // Zeros shrink to a body far below the frame limit, so only the inflate limit can stop this
    // one.
    Bytes bomb = Protocol::gzipBody(Bytes(64 * 1024, 0));
    Bytes empty = Protocol::gzipBody(Bytes{});
    const struct {
        const char* name;
        Bytes frame;
        // Passed to the Protocol constructor. The last two cases use 4096, below the 65536 bytes
        // the body really inflates to.
        size_t inflateLimit;
    } cases[] = {
        {"packet overruns body", cat({head(3, 3), Bytes{5, 1, 2}}), Protocol::DefaultMaxInflatedSize},
        {"long size cut short", cat({head(3, 3), Bytes{0xFF, 1, 2}}), Protocol::DefaultMaxInflatedSize},
        {"negative packet size", cat({head(5, 5), Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF}}), Protocol::DefaultMaxInflatedSize},
        {"not gzip", cat({head(4, 4, 1), Bytes{1, 2, 3, 4}}), Protocol::DefaultMaxInflatedSize},
        {"gzip of nothing", cat({head(static_cast<int32_t>(empty.size()), 0, 1), empty}), Protocol::DefaultMaxInflatedSize},
        {"inflates past the limit", cat({head(static_cast<int32_t>(bomb.size()), 64 * 1024, 1), bomb}), 4096},
        {"says more than the limit", cat({head(static_cast<int32_t>(bomb.size()), 1 << 30, 1), bomb}), 4096},
    };
    for (auto& c : cases) {
        Protocol lower(c.inflateLimit);
        GroupProtocol group(&lower);
        Collector out;
        EXPECT_EQ(group.handleData(c.frame, &out, nullptr, nullptr), -1) << c.name;
    }
}

TEST(Protocol, InflateLimitIsExact) {
    // Limits below the first allocation step and above it; a body of exactly the limit passes.
    const struct {
        size_t limit, size;
        bool ok;
    } cases[] = {{0, 0, true}, {0, 1, false}, {8, 8, true}, {8, 9, false}, {4096, 4096, true}, {4096, 4097, false}};
    for (auto& c : cases) {
        Bytes plain(c.size, 0x5A);
        Bytes out;
        EXPECT_EQ(Protocol::inflateGzip(Protocol::gzipBody(plain), 0, c.limit, out), c.ok) << c.limit << " " << c.size;
        // The output is compared only on success; after a refusal its content is not relied on.
        if (c.ok) EXPECT_EQ(out, plain);
    }
}

TEST(Protocol, RefusedPacketIsAnError) {
    Stack s;
    // A refusal by the business handler comes back from feed as the same -1 a malformed frame
    // gives.
    s.out.accept = false;
    EXPECT_EQ(s.feed(packetFrame({1})), -1);
}

TEST(Protocol, InputAfterAnErrorIsRefusedUnbuffered) {
    // A refused head of 4 GiB: nothing sent after it may pile up against that size.
    Stack s;
    EXPECT_EQ(s.feed(head(-1, 0)), -1);
    EXPECT_EQ(s.feed(Bytes(4096, 1)), -1);
    EXPECT_EQ(s.lower.bufferedBytes(), 0u);
    // The error sticks: even a well-formed frame is refused until the buffer is reset.
    EXPECT_EQ(s.feed(packetFrame({3})), -1);
    EXPECT_TRUE(s.out.packets.empty());
    s.lower.resetBuffer();  // a new connection starts clean
    EXPECT_GT(s.feed(packetFrame({3})), 0);
    EXPECT_EQ(s.out.packets, std::vector<Bytes>{Bytes{3}});
}

TEST(Protocol, ResetDropsPartialInput) {
    Stack s;
    Bytes frame = packetFrame({1, 2});
    // The frame is 17 bytes: 14 of head, then 2, 1, 2. Sixteen bytes leave the body one short, so
    // without the reset the next frame's first byte, 0x43, would complete it as packet {1, 0x43}.
    s.feed(Bytes(frame.begin(), frame.begin() + 16));
    s.lower.resetBuffer();
    s.feed(frame);
    ASSERT_EQ(s.out.packets.size(), 1u);
    EXPECT_EQ(s.out.packets[0], (Bytes{1, 2}));
}
