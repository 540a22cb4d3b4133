// Frame protocol: the 14-byte frame head, optional gzip bodies, size-prefixed packets in a body.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace CEngine::Framework::Util {

// Receives whole packets (or, between protocol layers, whole frame bodies).
class IBusinessHandler {
public:
    virtual ~IBusinessHandler() = default;
    // false stops processing and counts as an error.
    virtual bool handlePacket(std::span<const uint8_t> inBuf, IBusinessHandler* handler) = 0;
};

// Writes bytes to a transport.
class IIOHandler {
public:
    virtual ~IIOHandler() = default;
    // -1 on failure.
    virtual int sendData(std::vector<uint8_t> outBuf) = 0;
};

}  // namespace CEngine::Framework::Util

namespace CEngine::Framework::ProtocolDef {

class IProtocol {
public:
    virtual ~IProtocol() = default;
    // The length of inData when taken in, -1 on a protocol error.
    virtual int handleData(std::span<const uint8_t> inData, Util::IBusinessHandler* handler, Util::IIOHandler* handleFrom,
                           Util::IBusinessHandler* fatherHandler) = 0;
    // true when the bytes were handed to `handle`.
    virtual bool sendDataEncrypt(std::span<const uint8_t> data, Util::IIOHandler* handle) = 0;
    // Forgets everything buffered: a new connection starts clean.
    virtual void resetBuffer() = 0;
};

namespace CDFProtocol {

struct ProtocolHeadParam {
    static constexpr int CDF_PROTOCOL_INT_VERSION = 1;
    static constexpr int CDF_ENCODING_INT_VERSION = 1;
    static constexpr int CDF_PROTOCOL_HEAD_SIZE = 14;
    static constexpr int CDF_PROTOCOL_MAX_SIZE = 1024000;
};

struct ProtocolHead {
    uint8_t magic1 = 0x43;
    uint8_t magic2 = 0x21;
    int32_t messageSize = 0;
    int32_t sourceSize = 0;
    uint8_t messageType = 0;
    uint8_t compressionStatus = 0;
    uint8_t encryptStatus = 0;
    uint8_t encryptAddLength = 0;

    static ProtocolHead parse(const uint8_t* p);
    void writeTo(uint8_t* p) const;
};

// Received bytes not yet consumed: at most one frame cut by a chunk boundary. Consumed bytes are
// dropped lazily, so a long run of small frames costs time in proportion to its bytes.
class ReceiveBuffer {
public:
    void append(std::span<const uint8_t> bytes);
    size_t size() const { return _data.size() - _begin; }
    const uint8_t* data() const { return _data.data() + _begin; }
    void consume(size_t n);
    void clear() {
        _data.clear();
        _begin = 0;
    }

private:
    std::vector<uint8_t> _data;
    size_t _begin = 0;
};

class Protocol : public IProtocol {
public:
    // Largest inflated body accepted from a peer (the head's sourceSize is only its word).
    static constexpr size_t DefaultMaxInflatedSize = 16u * 1024 * 1024;

    Protocol() = default;
    explicit Protocol(size_t maxInflatedSize) : _maxInflatedSize(maxInflatedSize) {}

    int handleData(std::span<const uint8_t> inData, Util::IBusinessHandler* handler, Util::IIOHandler* handleFrom,
                   Util::IBusinessHandler* fatherHandler) override;
    bool sendDataEncrypt(std::span<const uint8_t> data, Util::IIOHandler* handle) override;
    void resetBuffer() override;

    // A frame around `body` as this side sends it: uncompressed, unencrypted.
    static std::vector<uint8_t> buildFrame(std::span<const uint8_t> body);
    // gunzip of `in` into `out`, refusing more than `limit` bytes. Output ends after `keep` bytes
    // when `keep` is within the limit. false on any error.
    static bool inflateGzip(std::span<const uint8_t> in, size_t sizeHint, size_t limit, std::vector<uint8_t>& out,
                            size_t keep = SIZE_MAX);
    // gzip of `in`, as a peer that compresses its frame bodies sends it.
    static std::vector<uint8_t> gzipBody(std::span<const uint8_t> in);

    const ProtocolHead& protocolHead() const { return _protocolHead; }
    size_t bufferedBytes() const { return _bytesBuffer.size(); }

private:
    // Parses a head; false when its sizes are refused.
    bool takeHead(const uint8_t* p);
    bool deliver(std::span<const uint8_t> body, Util::IBusinessHandler* handler, Util::IBusinessHandler* fatherHandler);
    int take(std::span<const uint8_t> inData, Util::IBusinessHandler* handler, Util::IBusinessHandler* fatherHandler);

    ProtocolHead _protocolHead;
    ReceiveBuffer _bytesBuffer;
    bool _receivedHead = false;
    size_t _maxInflatedSize = DefaultMaxInflatedSize;
    std::vector<uint8_t> _inflated;
    // Set by an error: later input is refused unbuffered until resetBuffer(), so that a peer
    // still sending after a refused head cannot grow the buffer against its size.
    bool _failed = false;
};

class GroupProtocol : public IProtocol, public Util::IBusinessHandler {
public:
    explicit GroupProtocol(IProtocol* lowerProtocol) : _lowerProtocol(lowerProtocol) {}
    // Owns its lower layer: the stack every connection of this system uses.
    explicit GroupProtocol(std::unique_ptr<IProtocol> lowerProtocol)
        : _lowerProtocol(lowerProtocol.get()), _ownedLower(std::move(lowerProtocol)) {}

    int handleData(std::span<const uint8_t> inBuf, Util::IBusinessHandler* businessHandler, Util::IIOHandler* ioHandler,
                   Util::IBusinessHandler* fatherHandler) override;
    bool sendDataEncrypt(std::span<const uint8_t> outBuf, Util::IIOHandler* handle) override;
    void resetBuffer() override { _lowerProtocol->resetBuffer(); }
    // Splits one frame body into its packets.
    bool handlePacket(std::span<const uint8_t> inBuf, Util::IBusinessHandler* handler) override;

    // One packet prefixed with its size, as a frame body.
    static std::vector<uint8_t> packBody(std::span<const uint8_t> packet);

private:
    IProtocol* _lowerProtocol;
    std::unique_ptr<IProtocol> _ownedLower;
};

}  // namespace CDFProtocol
}  // namespace CEngine::Framework::ProtocolDef
